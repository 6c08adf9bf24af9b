/*
 * Handles the simulator's "set" and "pen" commands. The touchpad switch is written straight into
 * the calling user's registry hive, and the pen's garage position goes to the running firmware
 * simulator as a "pen" control request. Bluetooth power and the pen's battery, gestures and link
 * go to the simulated BlueZ stack. Run returns false only for commands it does not own; for its
 * own it always sets an exit code.
 */
#include "sim/firmware/PenCli.h"

#include "platform/RegistryStore.h"
#include "platform/SystemError.h"
#include "sim/firmware/BluezSimControl.h"
#include "sim/firmware/SimControlClient.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using platform::RegistryStore;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr const wchar_t* kTouchpadStatusKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad\\Status";

int PrintUsage()
{
    std::fputs(PenCli::Usage(), stderr);
    return kExitUsage;
}

// getuid() picks the hive of the user running the command; the key is created if absent, then
// "Enabled" is set as DWORD 1 or 0. An error from either step gives the same message and exit code
// 1.
int SetTouchpad(bool on)
{
    std::string keyDir;
    uint32_t err = RegistryStore::CreateKey(platform::RegistryHive::CurrentUser, getuid(), kTouchpadStatusKey, keyDir);
    if (err == platform::SystemError::kSuccess) {
        RegistryStore::Value value;
        value.type = RegistryStore::ValueType::Dword;
        value.number = on ? 1 : 0;
        err = RegistryStore::SetValue(keyDir, L"Enabled", value);
    }
    if (err != platform::SystemError::kSuccess) {
        std::fprintf(stderr, "NorvaneFirmwareSim: cannot write the touchpad switch (error %u)\n", err);
        return kExitFailed;
    }
    return kExitOk;
}

// Only delivery counts: the simulator's answer is received but not inspected, so a request it
// turns down still exits 0.
int Firmware(const Json::Value& request)
{
    Json::Value answer;
    std::string error;
    if (!SimControlClient::Send(request, answer, error)) {
        std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int Bluez(const std::string& command, const std::string& argument)
{
    std::string error;
    if (!BluezSimControl::Send(command, argument, error)) {
        std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

bool IsGesture(const std::string& g)
{
    for (const char* name : {"CLICK", "DCLICK", "UP", "DOWN", "LEFT", "RIGHT", "CW", "CCW"}) {
        if (g == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

const char* PenCli::Usage()
{
    return "  set touchpad on|off                      the user switches the touchpad\n"
           "  set bluetooth on|off                     the Bluetooth adapter's power (simulated BlueZ)\n"
           "  pen in|out|absent                        the pen in its garage, out, or not found\n"
           "  pen battery N                            the pen's battery, 0 to 100\n"
           "  pen gesture CLICK|DCLICK|UP|DOWN|LEFT|RIGHT|CW|CCW\n"
           "  pen link up|down                         the pen within reach of the adapter, or not\n";
}

bool PenCli::Run(const std::string& cmd, const std::vector<std::string>& args, int& rc)
{
    // "set" with another target, such as "set foo on", falls through to the check below and is
    // reported as not ours; a known target with a value other than on or off prints usage.
    if (cmd == "set" && args.size() == 2 && (args[0] == "touchpad" || args[0] == "bluetooth")) {
        if (args[1] != "on" && args[1] != "off") {
            rc = PrintUsage();
        } else if (args[0] == "touchpad") {
            rc = SetTouchpad(args[1] == "on");
        } else {
            rc = Bluez("power", args[1]);
        }
        return true;
    }
    // Past this point every command is "pen", so any unrecognised argument shape prints usage
    // rather than returning false.
    if (cmd != "pen") {
        return false;
    }
    if (args.size() == 1 && (args[0] == "in" || args[0] == "out" || args[0] == "absent")) {
        Json::Value request;
        request["cmd"] = "pen";
        request["position"] = args[0];
        rc = Firmware(request);
    } else if (args.size() == 2 && args[0] == "battery") {
        // The end pointer admits only a whole decimal number: "42" passes, while "42x" stops at
        // 'x' and prints usage, as do "" and "101". The original text, not v, is sent on.
        char* end = nullptr;
        const long v = std::strtol(args[1].c_str(), &end, 10);
        rc = (args[1].empty() || *end != '\0' || v < 0 || v > 100) ? PrintUsage() : Bluez("battery", args[1]);
    } else if (args.size() == 2 && args[0] == "gesture" && IsGesture(args[1])) {
        rc = Bluez("gesture", args[1]);
    } else if (args.size() == 2 && args[0] == "link" && (args[1] == "up" || args[1] == "down")) {
        rc = Bluez("link", args[1]);
    } else {
        rc = PrintUsage();
    }
    return true;
}
