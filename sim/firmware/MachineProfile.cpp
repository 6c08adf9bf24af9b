/*
 * Turns a machine profile's JSON text into a MachineProfile and maps power-scheme names to their
 * GUID texts. Load resolves a bare name to ProfileDir()/name.json, takes anything with a slash as
 * a path, reads the bytes and hands them to Parse. Parse fills a local MachineProfile member by
 * member and checks each one as it goes. It copies the result into the caller's profile only when
 * every check has passed, so a failed parse leaves that profile as it was. The kSchemeNames table
 * is the one list that PowerSchemeGuid, PowerSchemeName and DefaultPowerSchemes all read, in its
 * order.
 */
#include "sim/firmware/MachineProfile.h"

#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"
#include "platform/PowerScheme.h"
#include "platform/StringConv.h"
#include "sim/firmware/PanelLibraries.h"
#include "sim/network/NetworkDevices.h"

#include <cwctype>

#include <memory>

namespace {

// Accepts 1 to 64 characters of ASCII letters, digits, '-' and '_', so a name that passes holds no
// '/' or '.' and joins ProfileDir() as a single file name.
bool ValidProfileName(const std::string& name)
{
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

struct SchemeName {
    const char* name;
    const wchar_t* guid;
};
// The order here is the order of DefaultPowerSchemes, so the default list runs power-saver,
// balanced, high-performance, maker.
constexpr SchemeName kSchemeNames[] = {
    {"power-saver", platform::PowerScheme::kPowerSaver},
    {"balanced", platform::PowerScheme::kBalanced},
    {"high-performance", platform::PowerScheme::kHighPerformance},
    {"maker", platform::PowerScheme::kMaker},
};

// Upper-cases each wide character with towupper, so two GUID texts that differ only in letter case
// become the same string before they are compared.
std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return text;
}

// Replaces the default list with the listed schemes in order, keeping any duplicates. Each entry
// must resolve through PowerSchemeGuid, so a non-string entry, an unknown name or an unknown GUID
// fails the whole profile. An empty "available" array passes the loop but then fails the active
// check, because nothing can match.
bool ParsePowerSchemes(const Json::Value& member, MachineProfile& p, std::string& error)
{
    if (!member.isObject() || !member["available"].isArray() || !member["active"].isString()) {
        error = "\"powerSchemes\" takes \"available\" (a list of schemes) and \"active\" (one of them)";
        return false;
    }
    p.powerSchemes.clear();
    for (const Json::Value& entry : member["available"]) {
        const std::wstring guid = entry.isString() ? MachineProfile::PowerSchemeGuid(entry.asString()) : L"";
        if (guid.empty()) {
            error = "\"powerSchemes\": a scheme is power-saver, balanced, high-performance, maker or a GUID";
            return false;
        }
        p.powerSchemes.push_back(guid);
    }
    // The active name is resolved the same way; an unknown one gives an empty GUID, which no
    // listed entry equals, so it fails below.
    p.activePowerScheme = MachineProfile::PowerSchemeGuid(member["active"].asString());
    bool listed = false;
    for (const std::wstring& guid : p.powerSchemes) {
        listed = listed || guid == p.activePowerScheme;
    }
    if (!listed) {
        error = "\"powerSchemes\": the active scheme must be one of the available ones";
        return false;
    }
    return true;
}

// Each of "max" and "percent" is optional: an absent one keeps the value already in p (255 and 50
// by default), and a present one must be an integer in range. For example {"max": 0} fails, while
// {"percent": 100} alone sets only the percent.
bool ParseBacklight(const Json::Value& member, MachineProfile& p, std::string& error)
{
    const Json::Value& max = member["max"];
    const Json::Value& percent = member["percent"];
    if (!member.isObject() || (!max.isNull() && (!max.isInt() || max.asInt() < 1)) ||
        (!percent.isNull() && (!percent.isInt() || percent.asInt() < 0 || percent.asInt() > 100))) {
        error = "\"backlight\" takes \"max\" (1 or more) and \"percent\" (0 to 100)";
        return false;
    }
    p.backlightMax = max.isNull() ? p.backlightMax : max.asInt();
    p.backlightPercent = percent.isNull() ? p.backlightPercent : percent.asInt();
    return true;
}

}  // namespace

// Matches a name exactly (case-sensitive) or a GUID text after upper-casing. The first table entry
// that matches wins, and the table's own GUID text is returned, so the caller's letter case never
// reaches the profile.
std::wstring MachineProfile::PowerSchemeGuid(const std::string& nameOrGuid)
{
    const std::wstring upper = Upper(platform::StringConv::Utf8ToWide(nameOrGuid));
    for (const SchemeName& scheme : kSchemeNames) {
        if (nameOrGuid == scheme.name || upper == scheme.guid) {
            return scheme.guid;
        }
    }
    return std::wstring();
}

// Upper-cases the given GUID before comparing and returns "" for a GUID outside the table.
std::string MachineProfile::PowerSchemeName(const std::wstring& guid)
{
    for (const SchemeName& scheme : kSchemeNames) {
        if (Upper(guid) == scheme.guid) {
            return scheme.name;
        }
    }
    return std::string();
}

std::vector<std::wstring> MachineProfile::DefaultPowerSchemes()
{
    std::vector<std::wstring> out;
    for (const SchemeName& scheme : kSchemeNames) {
        out.push_back(scheme.guid);
    }
    return out;
}

std::string MachineProfile::ProfileDir() { return platform::MachinePaths::ExecutableDir() + "/machines"; }

bool MachineProfile::Load(const std::string& nameOrPath, MachineProfile& profile, std::string& error)
{
    std::string path;
    // Any slash makes the argument a path, used as given; otherwise it must pass ValidProfileName
    // before it is joined into the machines directory.
    if (nameOrPath.find('/') != std::string::npos) {
        path = nameOrPath;
    } else if (ValidProfileName(nameOrPath)) {
        path = ProfileDir() + "/" + nameOrPath + ".json";
    } else {
        error = "invalid profile name \"" + nameOrPath + "\"";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (platform::AtomicFile::ReadAll(path, bytes) != 0) {
        error = "cannot read machine profile " + path;
        return false;
    }
    if (!Parse(std::string(bytes.begin(), bytes.end()), profile, error)) {
        // Parse's message is prefixed with the path, so the caller can tell which file failed.
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool MachineProfile::Parse(const std::string& text, MachineProfile& profile, std::string& error)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errs;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errs) || !root.isObject()) {
        error = "not a JSON object: " + errs;
        return false;
    }
    // Everything is built in p and moved into profile only at the end, so any early return leaves
    // the caller's profile untouched.
    MachineProfile p;
    p.name = root.get("name", "").asString();
    if (!ValidProfileName(p.name)) {
        error = "missing or invalid \"name\"";
        return false;
    }
    p.description = root.get("description", "").asString();
    // A "power" member that is not an object is ignored and the power fields keep their defaults;
    // inside it, each missing key takes the default named here.
    const Json::Value& power = root["power"];
    if (power.isObject()) {
        p.ac = power.get("ac", true).asBool();
        p.batteryPercent = power.get("batteryPercent", 80).asInt();
        p.batteryTemperature = power.get("batteryTemperature", 30).asInt();
        p.modernStandby = power.get("modernStandby", false).asBool();
    }
    p.chassisType = root.get("chassisType", 10).asInt();
    if (p.chassisType < 1 || p.chassisType > 255) {
        error = "\"chassisType\" must be 1 to 255";
        return false;
    }
    // batteryPercent is checked only after chassisType, so a profile wrong in both reports the
    // chassis first.
    if (p.batteryPercent < 0 || p.batteryPercent > 100) {
        error = "\"batteryPercent\" must be 0 to 100";
        return false;
    }
    // Each code must be an integer from 0 to 255, and duplicates collapse in the set. A missing
    // "enableCodes" iterates as a null value, so no codes are added.
    for (const auto& code : root["enableCodes"]) {
        if (!code.isIntegral() || code.asInt() < 0 || code.asInt() > 0xFF) {
            error = "\"enableCodes\" holds function codes 0 to 255";
            return false;
        }
        p.enableCodes.insert(static_cast<uint8_t>(code.asInt()));
    }
    // "features" is stored whole without checking its members; HasFeature later only asks whether
    // a name is a member.
    if (root.isMember("features")) {
        if (!root["features"].isObject()) {
            error = "\"features\" must be an object";
            return false;
        }
        p.features = root["features"];
    }
    if (root.isMember("powerSchemes") && !ParsePowerSchemes(root["powerSchemes"], p, error)) {
        return false;
    }
    if (root.isMember("backlight") && !ParseBacklight(root["backlight"], p, error)) {
        return false;
    }
    if (root.isMember("panel")) {
        // PanelLibraries::CheckProfile writes its own error text when it refuses the panel.
        if (!PanelLibraries::CheckProfile(root["panel"], error)) {
            return false;
        }
        p.panel = root["panel"];
    }
    if (root.isMember("network")) {
        Json::Value checked;
        // NetworkDevices::Normalize decides whether the member is acceptable and fills error when
        // it is not.
        if (!NetworkDevices::Normalize(root["network"], checked, error)) {
            return false;
        }
        p.network = root["network"];
    }
    profile = std::move(p);
    return true;
}
