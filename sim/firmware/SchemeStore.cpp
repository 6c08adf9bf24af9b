/*
 * Turns the simulated power-scheme store of platform::PowerScheme into text answers for the
 * simulator's commands. Each call returns an empty string or a readable reason, taken from the
 * store's last problem when no fixed message fits.
 */
#include "sim/firmware/SchemeStore.h"

#include "platform/PowerScheme.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

using platform::PowerScheme;
using platform::StringConv;

namespace {

std::string Problem() { return StringConv::WideToUtf8(PowerScheme::LastProblem()); }

}  // namespace

std::string SchemeStore::Seed(const MachineProfile& profile)
{
    if (PowerScheme::SeedSimulated(profile.powerSchemes, profile.activePowerScheme) != 0) {
        return Problem();
    }
    return std::string();
}

bool SchemeStore::Unseeded()
{
    std::wstring guid;
    // Only kNotReady counts as unseeded; any other failure to read the active scheme is treated as
    // a seeded store.
    return PowerScheme::GetActiveSimulated(guid) == platform::SystemError::kNotReady;
}

std::string SchemeStore::SetActive(const std::string& nameOrGuid)
{
    const std::wstring guid = MachineProfile::PowerSchemeGuid(nameOrGuid);
    // An empty GUID means the text matched neither a scheme name nor a GUID.
    if (guid.empty()) {
        return "a scheme is power-saver, balanced, high-performance, maker or a scheme GUID";
    }
    const uint32_t rc = PowerScheme::SetActiveSimulated(guid);
    if (rc == platform::SystemError::kNotFound) {
        return "this machine has no " + MachineProfile::PowerSchemeName(guid) + " scheme";
    }
    return rc == 0 ? std::string() : Problem();
}

Json::Value SchemeStore::Show()
{
    Json::Value out(Json::objectValue);
    std::wstring active;
    // When the active scheme cannot be read, the answer holds only error and no available list.
    if (PowerScheme::GetActiveSimulated(active) != 0) {
        out["error"] = Problem();
        return out;
    }
    out["active"] = StringConv::WideToUtf8(active);
    out["activeName"] = MachineProfile::PowerSchemeName(active);
    out["available"] = Json::Value(Json::arrayValue);
    for (const std::wstring& guid : PowerScheme::AvailableSimulated()) {
        out["available"].append(MachineProfile::PowerSchemeName(guid));
    }
    return out;
}
