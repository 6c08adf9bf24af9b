/*
 * Reads the modem's readiness, supported data classes and current class, and asks it to register
 * on chosen classes, either through ModemManager on the system bus or through the firmware
 * simulator, as NetworkSimClient::UseSystem decides at each call. Open fills an Info whose object
 * path the system branch of Register needs, so Open must succeed first. Both backends turn mode
 * and access bits into data classes with the same converters. Every result passes through a
 * thread-local ProblemText, whose text LastProblem returns for the calling thread only.
 */
#include "platform/Modem.h"

#include "platform/DBusCall.h"
#include "platform/DBusClient.h"
#include "platform/NetworkSimClient.h"
#include "platform/ProblemText.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <systemd/sd-bus.h>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.ModemManager1";
constexpr const char* kPath = "/org/freedesktop/ModemManager1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kModem = "org.freedesktop.ModemManager1.Modem";

// ModemManager's mode bits for 3G, 4G and 5G, as ClassesOfModes and ModesOfClasses use them.
constexpr uint32_t kMode3g = 1u << 2;
constexpr uint32_t kMode4g = 1u << 3;
constexpr uint32_t kMode5g = 1u << 4;

thread_local ProblemText t_problem(L"Modem");

// The Modem interface's a{sv} properties into info.
void ReadModemProperties(sd_bus_message* m, Modem::Info& info)
{
    // Without the dictionary nothing is read and info keeps its defaults.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        char type = 0;
        const char* contents = nullptr;
        sd_bus_message_read_basic(m, 's', &key);
        // The variant's inner signature decides the branch, so a known property of an unexpected
        // type is skipped instead of misread.
        sd_bus_message_peek_type(m, &type, &contents);
        const std::string name = key != nullptr ? key : "";
        const std::string signature = contents != nullptr ? contents : "";
        sd_bus_message_enter_container(m, 'v', contents);
        if (name == "State" && signature == "i") {
            info.hasState = sd_bus_message_read_basic(m, 'i', &info.state) > 0;
        } else if (name == "AccessTechnologies" && signature == "u") {
            uint32_t access = 0;
            info.hasAccess = sd_bus_message_read_basic(m, 'u', &access) > 0;
            info.currentClass = Modem::ClassOfAccess(access);
        } else if (name == "SupportedModes" && signature == "a(uu)") {
            uint32_t modes = 0;
            sd_bus_message_enter_container(m, 'a', "(uu)");
            uint32_t allowed = 0;
            uint32_t preferred = 0;
            // Each (allowed, preferred) pair adds its allowed modes: pairs (4, 0) and (12, 8) give
            // 12, which ClassesOfModes turns into 28 | 32 = 60.
            while (sd_bus_message_read(m, "(uu)", &allowed, &preferred) > 0) {
                modes |= allowed;
            }
            sd_bus_message_exit_container(m);
            info.hasModes = true;
            info.dataClasses = Modem::ClassesOfModes(modes);
        } else {
            sd_bus_message_skip(m, contents);
        }
        // Two exits per entry: first the variant, then the dictionary entry.
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
}

uint32_t OpenSystem(Modem::Info& info, Modem::Failure& failure)
{
    DBusCall call {std::chrono::milliseconds(Modem::kBusTimeoutMs)};
    if (!call.Connect(DBusClient::SystemBusAddress())) {
        failure = Modem::Failure::ServiceAbsent;
        return t_problem.Fail(SystemError::kFileNotFound, "no system bus: " + call.Failure());
    }
    // One GetManagedObjects call lists every object with all its interfaces and properties, so no
    // further request is needed.
    DBusMessage reply = call.Call(kService, kPath, kObjectManager, "GetManagedObjects");
    if (!reply) {
        // A missing service means ModemManager is absent; any other failed call counts as a failed
        // listing, with a time-out reported under its own code.
        failure = call.ServiceMissing() ? Modem::Failure::ServiceAbsent : Modem::Failure::ListFailed;
        return t_problem.Fail(call.ServiceMissing() ? SystemError::kFileNotFound
                    : call.TimedOut()     ? SystemError::kTimeout
                                          : SystemError::kGenFailure,
                    "GetManagedObjects failed: " + call.Failure());
    }
    sd_bus_message* m = reply.get();
    if (sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}") <= 0) {
        failure = Modem::Failure::ListFailed;
        return t_problem.Fail(SystemError::kGenFailure, "GetManagedObjects answered no object list");
    }
    // The outer loop stops once a modem path is set, so the first object carrying the Modem
    // interface wins and later objects stay unread.
    while (info.objectPath.empty() && sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        sd_bus_message_read_basic(m, 'o', &path);
        sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
        while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
            const char* interface = nullptr;
            sd_bus_message_read_basic(m, 's', &interface);
            // Interfaces other than Modem are skipped whole, and the modem object's remaining
            // interfaces are still walked.
            if (interface != nullptr && std::string(interface) == kModem && path != nullptr) {
                info.objectPath = path;
                ReadModemProperties(m, info);
            } else {
                sd_bus_message_skip(m, "a{sv}");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    if (info.objectPath.empty()) {
        failure = Modem::Failure::NoModem;
        return t_problem.Fail(SystemError::kNotFound, "no modem");
    }
    return t_problem.Succeed();
}

uint32_t OpenSimulated(Modem::Info& info, Modem::Failure& failure)
{
    Json::Value request;
    // The simulator is asked with a JSON command and answers with the same values ModemManager
    // would give.
    request["cmd"] = "modem";
    Json::Value answer;
    if (const uint32_t code = NetworkSimClient::Request(request, answer); code != 0) {
        failure = code == SystemError::kFileNotFound ? Modem::Failure::ServiceAbsent : Modem::Failure::ListFailed;
        return t_problem.Fail(code, "the simulated machine's modem cannot be asked");
    }
    // A missing "present" reads as false, so the modem counts as absent.
    if (!answer["present"].asBool()) {
        failure = Modem::Failure::NoModem;
        return t_problem.Fail(SystemError::kNotFound, "no modem");
    }
    // A fixed path marks the simulator's modem; the simulated branch of Register does not use it.
    info.objectPath = "simulated";
    // Each has-flag follows the type of the value in the answer, while the value itself is read
    // either way, so a missing one reads as 0.
    info.hasState = answer["state"].isInt();
    info.state = answer["state"].asInt();
    uint32_t modes = 0;
    for (const auto& combination : answer["supportedModes"]) {
        // Element 0 of each combination is its allowed mode set, as in ModemManager's pairs.
        modes |= combination[0].asUInt();
    }
    info.hasModes = answer["supportedModes"].isArray();
    info.dataClasses = Modem::ClassesOfModes(modes);
    info.hasAccess = answer["accessTechnologies"].isUInt();
    info.currentClass = Modem::ClassOfAccess(answer["accessTechnologies"].asUInt());
    return t_problem.Succeed();
}

}  // namespace

uint32_t Modem::ClassesOfModes(uint32_t modes)
{
    // Any one mode bit sets its whole class group: modes 4 give 28, modes 24 give 32 | 64 = 96.
    return ((modes & kMode3g) != 0 ? 28u : 0u) | ((modes & kMode4g) != 0 ? 32u : 0u) |
           ((modes & kMode5g) != 0 ? 64u : 0u);
}

uint32_t Modem::ClassOfAccess(uint32_t access)
{
    struct Bit {
        uint32_t access;
        uint32_t dataClass;
    };
    // Access bits 5 to 9 map to the 3G classes in the header's order, two of them sharing 24, and
    // bits 14 and 15 to LTE and 5G: access (1 << 7) | (1 << 14) gives 16 | 32 = 48.
    static constexpr Bit kBits[] = {{1u << 5, 4}, {1u << 6, 8}, {1u << 7, 16}, {1u << 8, 24},
                                    {1u << 9, 24}, {1u << 14, 32}, {1u << 15, 64}};
    uint32_t out = 0;
    for (const Bit& bit : kBits) {
        out |= (access & bit.access) != 0 ? bit.dataClass : 0;
    }
    return out;
}

uint32_t Modem::ModesOfClasses(uint32_t classes)
{
    // Any of the 3G classes selects the 3G mode: classes 8 give mode 4, classes 96 give 8 | 16 =
    // 24.
    return ((classes & 28u) != 0 ? kMode3g : 0u) | ((classes & 32u) != 0 ? kMode4g : 0u) |
           ((classes & 64u) != 0 ? kMode5g : 0u);
}

uint32_t Modem::Open(Info& info, Failure& failure)
{
    // Both outputs are reset first, so a failed call leaves no values from an earlier one.
    info = Info();
    failure = Failure::None;
    return NetworkSimClient::UseSystem() ? OpenSystem(info, failure) : OpenSimulated(info, failure);
}

uint32_t Modem::Register(const Info& info, uint32_t dataClasses)
{
    const uint32_t modes = ModesOfClasses(dataClasses);
    if (NetworkSimClient::UseSystem()) {
        DBusCall call {std::chrono::milliseconds(kBusTimeoutMs)};
        if (!call.Connect(DBusClient::SystemBusAddress())) {
            return t_problem.Fail(SystemError::kFileNotFound, "no system bus: " + call.Failure());
        }
        // The object path comes from Open; a preferred mode of 0 sets no preference among the
        // allowed ones.
        DBusMessage reply = call.Call(kService, info.objectPath, kModem, "SetCurrentModes",
                                      [&](sd_bus_message* m) { return sd_bus_message_append(m, "(uu)", modes, 0u); });
        if (!reply) {
            return t_problem.Fail(call.TimedOut() ? SystemError::kTimeout : SystemError::kGenFailure,
                        "SetCurrentModes failed: " + call.Failure() + " " + call.ErrorName());
        }
        return t_problem.Succeed();
    }
    Json::Value request;
    request["cmd"] = "modem-set-modes";
    request["allowed"] = modes;
    request["preferred"] = 0;
    Json::Value answer;
    if (const uint32_t code = NetworkSimClient::Request(request, answer); code != 0) {
        // The simulator's "error" text, when present, is added to the problem text.
        return t_problem.Fail(code, "the modem refused the modes: " + answer.get("error", "").asString());
    }
    return t_problem.Succeed();
}

std::wstring Modem::LastProblem() { return t_problem.Text(); }

}  // namespace platform
