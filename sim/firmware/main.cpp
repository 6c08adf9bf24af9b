// NorvaneFirmwareSim: the simulated firmware device of the simulated machine,
// and the control front end to it.
#include "platform/MachinePaths.h"
#include "platform/UserIdle.h"
#include "service/FirmwareEventTable.h"
#include "sim/firmware/FirmwareServer.h"
#include "sim/firmware/FirmwareState.h"
#include "sim/firmware/GamingCli.h"
#include "sim/firmware/MachineProfile.h"
#include "sim/firmware/PanelCli.h"
#include "sim/firmware/SimControlClient.h"
#include "sim/network/NetworkCli.h"
#include "sim/firmware/PenCli.h"
#include "sim/firmware/BtCli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Exit codes of the front end: 2 for a command line that does not parse, and 3 only from status
// when the simulator cannot be reached.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotRunning = 3;

const char* const kUsage =
    "usage: NorvaneFirmwareSim COMMAND\n"
    "  serve [--profile NAME|FILE] [--daemon]   run the device (machine root: NORVANE_ROOT)\n"
    "  stop                                     stop the running device\n"
    "  status                                   running or not (exit 3 when not)\n"
    "  show                                     firmware state, faults, device path\n"
    "  set ac on|off\n"
    "  set battery-percent N                    0 to 100\n"
    "  set battery-temperature N                degrees Celsius, tenths allowed (45.2)\n"
    "  set modern-standby on|off                sleep in suspend-to-idle (/sys/power/mem_sleep)\n"
    "  set ac-days N                            days on AC in a row (0 to 255; AC off resets it)\n"
    "  set external-battery none|easy|low-power|N\n"
    "                                           the external battery bits (7 attached, 6 not easy)\n"
    "  set performance-available on|off         whether the performance step may run now\n"
    "  set scheme NAME|GUID                     the active power scheme: power-saver, balanced,\n"
    "                                           high-performance, maker or a scheme GUID\n"
    "  set brightness-percent N                 the panel's brightness, 0 to 100\n"
    "  set latency-us N                         time each request spends in the device\n"
    "  set charge-lend device none|placed|charging|full|misaligned\n"
    "                                           what lies on the wireless charging pad\n"
    "  set charge-lend low-power on|off         the battery too low to lend\n"
    "  set idle-seconds N                       the desktop's last input N seconds ago\n"
    "  input                                    an input of the desktop user now\n"
    "  event CODE|NAME [DATA]                   raise a firmware event; names:\n"
    "                                           keyboard-backlight-key, charge-lend-status,\n"
    "                                           charge-lend-misaligned, charge-lend-key,\n"
    "                                           charge-lend-unavailable, battery-plus-key,\n"
    "                                           outdoor-key\n"
    "  fault absent|error|short|status|lock [VALUE] [--count N]\n"
    "                                           error: system error code (31); short: bytes\n"
    "                                           returned (one short); status: status byte (0x55)\n"
    "  fault clear [KIND]\n"
    "  set gpu intel|nvidia|amd|none            the graphics card the colour libraries find\n"
    "  panel                                    the panel: colour mode, tone, DPST record, libraries\n"
    "  fault library NAME missing|error [EXPORT]\n"
    "                                           a colour library (TintBridgeIntel, ...) or one export\n"
    "                                           missing, or raising an error; fault clear library\n"
    "  log [--since SEQ] [--clear] [--json]     requests and answers in order, with caller pid\n"
    "  profiles                                 machine profiles beside the program\n";

// Prints the common usage followed by each command group's own, and returns the usage exit code so
// callers can return it directly.
int Usage()
{
    std::fputs(kUsage, stderr);
    std::fputs(NetworkCli::Usage(), stderr);
    std::fputs(PenCli::Usage(), stderr);
    std::fputs(GamingCli::Usage(), stderr);
    std::fputs(BtCli::Usage(), stderr);
    return kExitUsage;
}

// Accepts only a whole string holding one integer in [min, max]. Base 0 lets strtoll read 0x hex
// and leading-zero octal, so "010" is 8. Trailing characters, overflow and empty text fail.
bool ParseNumber(const std::string& text, long long min, long long max, long long& out)
{
    if (text.empty()) {
        return false;
    }
    // strtoll sets errno only on failure, so it is cleared first to tell a fresh overflow from an
    // old value.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

// A decimal number with at most one digit after the point, in tenths ("45.2" -> 452, "-3" -> -30).
bool ParseTenths(const std::string& text, long long min, long long max, long long& out)
{
    // Skips one sign; the sign is applied at the end from text[0].
    size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    long long v = 0;
    size_t digits = 0;
    // At most nine integer digits are read, which keeps v far from overflow; a tenth digit leaves
    // i short of the end, and the text is refused.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9; ++i, ++digits) {
        v = v * 10 + (text[i] - '0');
    }
    v *= 10;
    // Takes exactly one digit after the point and nothing after it. "45.2" reads 45, scales it to
    // 450 and adds 2 to give 452, while "45." and "45.25" fail the length test and are refused
    // below.
    if (i + 2 == text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') {
        v += text[i + 1] - '0';
        i += 2;
    }
    // At least one integer digit is needed, so ".5" and a lone sign fail.
    if (digits == 0 || i != text.size()) {
        return false;
    }
    v = text[0] == '-' ? -v : v;
    if (v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

// Named values set the upper bits: easy 0x80 is bit 7, and low-power 0xC0 is bits 7 and 6. Any
// other text must be a number from 0 to 255.
bool ExternalBatteryBits(const std::string& text, long long& out)
{
    if (text == "none") {
        out = 0x00;
    } else if (text == "easy") {
        out = 0x80;
    } else if (text == "low-power") {
        out = 0xC0;
    } else {
        return ParseNumber(text, 0, 255, out);
    }
    return true;
}

// Sends one request. On failure it prints the client's reason and returns the failed exit code,
// leaving answerOut untouched.
int Send(const Json::Value& request, Json::Value* answerOut = nullptr)
{
    Json::Value answer;
    std::string error;
    if (!SimControlClient::Send(request, answer, error)) {
        std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
        return kExitFailed;
    }
    if (answerOut != nullptr) {
        *answerOut = answer;
    }
    return kExitOk;
}

void PrintJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::printf("%s\n", Json::writeString(builder, value).c_str());
}

// Runs the simulator in the foreground or, with --daemon, in a detached child that reports its
// start through a pipe before the parent returns.
int Serve(const std::vector<std::string>& args)
{
    std::string profileName;
    bool daemon = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // A --profile with no value after it falls to the usage branch.
        if (args[i] == "--profile" && i + 1 < args.size()) {
            profileName = args[++i];
        } else if (args[i] == "--daemon") {
            daemon = true;
        } else {
            return Usage();
        }
    }
    // Without --profile, the name from FirmwareState::SavedProfileName is used, and if that is
    // empty, "default".
    if (profileName.empty()) {
        profileName = FirmwareState::SavedProfileName();
        if (profileName.empty()) {
            profileName = "default";
        }
    }
    MachineProfile profile;
    std::string error;
    if (!MachineProfile::Load(profileName, profile, error)) {
        std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
        return kExitFailed;
    }

    // Foreground: Start must succeed before Run, whose result becomes the exit code.
    if (!daemon) {
        FirmwareServer server(std::move(profile));
        if (!server.Start(error)) {
            std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
            return kExitFailed;
        }
        return server.Run();
    }

    // Daemon: the parent returns once the child serves (or says why it cannot).
    int ready[2];
    // O_CLOEXEC keeps the pipe ends from surviving an exec.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("NorvaneFirmwareSim: pipe");
        return kExitFailed;
    }
    const std::string logDir = platform::MachinePaths::Resolve("/var/log/norvane");
    platform::MachinePaths::EnsureDirectory(logDir, 0755);
    const std::string logPath = logDir + "/NorvaneFirmwareSim.log";
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("NorvaneFirmwareSim: fork");
        return kExitFailed;
    }
    if (pid == 0) {
        close(ready[0]);
        // setsid puts the child in a new session, away from the caller's terminal. stdin then
        // reads /dev/null, and stdout and stderr append to the log file; a stream whose open fails
        // stays as it was.
        setsid();
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (in >= 0) {
            dup2(in, STDIN_FILENO);
            close(in);
        }
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            close(out);
        }
        FirmwareServer server(std::move(profile));
        // The parent expects exactly "OK", or "ERR " and the reason; the write end is closed right
        // after, so the parent sees end of file.
        std::string message = server.Start(error) ? "OK" : "ERR " + error;
        ssize_t n = write(ready[1], message.data(), message.size());
        (void)n;
        close(ready[1]);
        if (message != "OK") {
            std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
            _exit(kExitFailed);
        }
        const int rc = server.Run();
        std::fflush(nullptr);
        // _exit skips atexit handlers and does not flush stdio, which the line above does by hand.
        _exit(rc);
    }
    // The parent must drop its own write end, or read would never see end of file after the child
    // closes its copy.
    close(ready[1]);
    std::string message;
    char buf[512];
    pollfd p {ready[0], POLLIN, 0};
    // Reads until end of file, an error, or 15 seconds without data. A child that dies before
    // writing leaves an empty message and the generic reason.
    while (poll(&p, 1, 15000) > 0) {
        ssize_t n = read(ready[0], buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        message.append(buf, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (message != "OK") {
        std::fprintf(stderr, "NorvaneFirmwareSim: %s\n",
                     message.rfind("ERR ", 0) == 0 ? message.substr(4).c_str() : "the device did not start");
        return kExitFailed;
    }
    std::printf("NorvaneFirmwareSim serving (pid %d, machine \"%s\", log %s)\n", static_cast<int>(pid),
                profileName.c_str(), logPath.c_str());
    return kExitOk;
}

// The simulated desktop's last input; the desktop is not the firmware's, so no device is asked.
int RecordInput(uint64_t idleMs)
{
    if (const uint32_t code = platform::UserIdle::RecordSimulatedInput(idleMs); code != 0) {
        std::fprintf(stderr, "NorvaneFirmwareSim: cannot write %s (error %u)\n",
                     platform::UserIdle::SimulatedInputPath().c_str(), code);
        return kExitFailed;
    }
    return kExitOk;
}

// Builds one set request from the arguments; charge-lend takes three words, and every other
// setting takes two.
int Set(const std::vector<std::string>& args)
{
    Json::Value request;
    request["cmd"] = "set";
    long long v = 0;
    if (args.size() == 3 && args[0] == "charge-lend") {
        if (args[1] == "device") {
            // The device state text is passed on as typed, without checking here.
            request["chargeLendDevice"] = args[2];
        } else if (args[1] == "low-power" && (args[2] == "on" || args[2] == "off")) {
            request["chargeLendLowPower"] = args[2] == "on";
        } else {
            return Usage();
        }
        return Send(request);
    }
    if (args.size() != 2) {
        return Usage();
    }
    // idle-seconds is handled locally, up to a year, as milliseconds for the desktop input record.
    // A value that does not parse falls through the chain below to usage.
    if (args[0] == "idle-seconds" && ParseNumber(args[1], 0, 86400 * 365, v)) {
        return RecordInput(static_cast<uint64_t>(v) * 1000u);
    }
    if (args[0] == "ac" && (args[1] == "on" || args[1] == "off")) {
        request["ac"] = args[1] == "on";
    } else if (args[0] == "battery-percent" && ParseNumber(args[1], 0, 100, v)) {
        request["batteryPercent"] = static_cast<int>(v);
    } else if (args[0] == "battery-temperature" && ParseTenths(args[1], -400, 1200, v)) {
        // The range -400..1200 tenths is -40.0 to 120.0 °C. Whole degrees go as an integer and
        // others as a double, so 452 sends 45.2 and 450 sends 45.
        request["batteryTemperature"] = v % 10 == 0 ? Json::Value(static_cast<int>(v / 10)) : Json::Value(v / 10.0);
    } else if (args[0] == "modern-standby" && (args[1] == "on" || args[1] == "off")) {
        request["modernStandby"] = args[1] == "on";
    } else if (args[0] == "ac-days" && ParseNumber(args[1], 0, 255, v)) {
        request["acDays"] = static_cast<Json::UInt>(v);
    } else if (args[0] == "external-battery" && ExternalBatteryBits(args[1], v)) {
        request["externalBattery"] = static_cast<Json::UInt>(v);
    } else if (args[0] == "performance-available" && (args[1] == "on" || args[1] == "off")) {
        request["performanceAvailable"] = args[1] == "on";
    } else if (args[0] == "scheme" && !args[1].empty()) {
        request["scheme"] = args[1];
    } else if (args[0] == "brightness-percent" && ParseNumber(args[1], 0, 100, v)) {
        request["brightnessPercent"] = static_cast<int>(v);
    } else if (args[0] == "latency-us" && ParseNumber(args[1], 0, 1000000, v)) {
        request["latencyUs"] = static_cast<Json::UInt>(v);
    } else {
        return Usage();
    }
    return Send(request);
}

int Fault(const std::vector<std::string>& args)
{
    if (args.empty()) {
        return Usage();
    }
    Json::Value request;
    // clear takes an optional kind; without one, the request carries no kind member.
    if (args[0] == "clear") {
        if (args.size() > 2) {
            return Usage();
        }
        request["cmd"] = "clear-fault";
        if (args.size() == 2) {
            request["kind"] = args[1];
        }
        return Send(request);
    }
    request["cmd"] = "fault";
    // The kind is passed on as typed. After it, only --count N (1 to 1000000) and one number up to
    // 0xFFFFFFFF are accepted, in any order.
    request["kind"] = args[0];
    long long v = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--count" && i + 1 < args.size() && ParseNumber(args[i + 1], 1, 1000000, v)) {
            request["count"] = static_cast<int>(v);
            ++i;
        } else if (request["value"].isNull() && ParseNumber(args[i], 0, 0xFFFFFFFFLL, v)) {
            request["value"] = static_cast<Json::Int64>(v);
        } else {
            return Usage();
        }
    }
    return Send(request);
}

int Log(const std::vector<std::string>& args)
{
    Json::Value request;
    request["cmd"] = "log";
    request["libraries"] = true;
    bool json = false;
    long long v = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--clear") {
            request["clear"] = true;
        } else if (args[i] == "--since" && i + 1 < args.size() && ParseNumber(args[i + 1], 0, 1LL << 62, v)) {
            request["since"] = static_cast<Json::UInt64>(v);
            ++i;
        } else {
            return Usage();
        }
    }
    Json::Value answer;
    if (int rc = Send(request, &answer); rc != kExitOk) {
        return rc;
    }
    if (json) {
        PrintJson(answer["entries"]);
        return kExitOk;
    }
    // One line per entry; the fault text is appended only for entries that carry one.
    for (const auto& e : answer["entries"]) {
        std::printf("#%llu pid %d %s in [%s] -> result %u, %u bytes [%s]%s\n",
                    static_cast<unsigned long long>(e["seq"].asUInt64()), e["pid"].asInt(),
                    e["control"].asString().c_str(), e["input"].asString().c_str(), e["result"].asUInt(),
                    e["returned"].asUInt(), e["output"].asString().c_str(),
                    e.isMember("fault") ? (" fault " + e["fault"].asString()).c_str() : "");
    }
    return kExitOk;
}

int Profiles()
{
    const std::string dir = MachineProfile::ProfileDir();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        std::fprintf(stderr, "NorvaneFirmwareSim: no profiles in %s\n", dir.c_str());
        return kExitFailed;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Only names longer than ".json" itself and ending in it count; the suffix is cut off to
        // form the profile name.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
            names.push_back(name.substr(0, name.size() - 5));
        }
    }
    closedir(d);
    // Sorted, so the listing does not depend on directory order.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        MachineProfile profile;
        std::string error;
        // Files that fail to load as profiles are left out of the list without a message.
        if (MachineProfile::Load(name, profile, error)) {
            std::printf("%-16s %s\n", name.c_str(), profile.description.c_str());
        }
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const std::string cmd = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    // Each command group is offered the command in turn, and the first that claims it decides the
    // exit code. A command a group claims never reaches the built-in commands below.
    if (int rc = 0; PanelCli::Run(cmd, args, rc)) {
        return rc;
    }
    if (int rc = 0; NetworkCli::Run(cmd, args, rc)) {
        return rc;
    }
    if (int rc = 0; PenCli::Run(cmd, args, rc)) {
        return rc;
    }
    if (int rc = 0; GamingCli::Run(cmd, args, rc)) {
        return rc;
    }
    if (int rc = 0; BtCli::Run(cmd, args, rc)) {
        return rc;
    }
    if (cmd == "serve") {
        return Serve(args);
    }
    if (cmd == "stop") {
        std::string error;
        // Waits up to 10000 ms for the process to exit after the stop request.
        if (!SimControlClient::Stop(10000, error)) {
            std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
            return kExitFailed;
        }
        return kExitOk;
    }
    // Any failure to reach the simulator, or an answer that is not ok, prints "not running" and
    // exits 3.
    if (cmd == "status") {
        Json::Value request;
        request["cmd"] = "ping";
        Json::Value answer;
        std::string error;
        if (!SimControlClient::Send(request, answer, error)) {
            std::printf("not running\n");
            return kExitNotRunning;
        }
        std::printf("running (pid %d, machine \"%s\")\n", answer["pid"].asInt(),
                    answer["profile"].asString().c_str());
        return kExitOk;
    }
    if (cmd == "show") {
        Json::Value request;
        request["cmd"] = "show";
        Json::Value answer;
        if (int rc = Send(request, &answer); rc != kExitOk) {
            return rc;
        }
        // ok is removed, so only the state itself is printed.
        answer.removeMember("ok");
        PrintJson(answer);
        return kExitOk;
    }
    if (cmd == "set") {
        return Set(args);
    }
    if (cmd == "event") {
        long long code = 0;
        long long data = 0;
        if (!args.empty()) {
            // A known event name gives its code; otherwise the word must be a number up to
            // 0xFFFFFFFF. DATA is optional and defaults to 0.
            if (const FirmwareEventRoute* route = FindFirmwareEventRoute(std::string_view(args[0]))) {
                code = route->code;
            }
        }
        // code == 0 here means no route gave a code, so the word is parsed as a number instead.
        if (args.empty() || args.size() > 2 || (code == 0 && !ParseNumber(args[0], 0, 0xFFFFFFFFLL, code)) ||
            (args.size() == 2 && !ParseNumber(args[1], 0, 0xFFFFFFFFLL, data))) {
            return Usage();
        }
        Json::Value request;
        request["cmd"] = "event";
        request["code"] = static_cast<Json::UInt>(code);
        request["data"] = static_cast<Json::UInt>(data);
        return Send(request);
    }
    if (cmd == "input") {
        // input records an input right now (idle 0) and takes no arguments.
        return args.empty() ? RecordInput(0) : Usage();
    }
    if (cmd == "fault") {
        return Fault(args);
    }
    if (cmd == "log") {
        return Log(args);
    }
    if (cmd == "profiles") {
        return Profiles();
    }
    return Usage();
}
