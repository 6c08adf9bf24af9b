// NorvaneAudioSim: the simulated machine's sound (effect engine, surround
// service, audio endpoints) and the control front end to it.
#include "platform/AtomicFile.h"
#include "platform/DeviceSocket.h"
#include "sim/audio/AudioSim.h"
#include "sim/firmware/FirmwareState.h"
#include "sim/firmware/MachineProfile.h"

#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The process exit codes; 3 lets scripts tell "nobody serves" apart from a refused request.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotRunning = 3;

const char* const kUsage =
    "usage: NorvaneAudioSim COMMAND\n"
    "  serve [--profile NAME|FILE]            run the sound of the machine (machine root: NORVANE_ROOT);\n"
    "                                         the profile's \"audio\" section; without --profile the\n"
    "                                         firmware simulator's profile, else \"default\"\n"
    "  stop                                   stop the running simulator\n"
    "  status [--json]                        running or not (exit 3 when not), and the state\n"
    "  set volume V [--device ID]             0.0 to 1.0, the default device's unless named\n"
    "  set mute on|off [--device ID]\n"
    "  set default ID                         the default playback device\n"
    "  set effect on|off [MODE [SUBMODE]]     the effect engine's state\n"
    "  add device ID [NAME]                   a new playback device\n"
    "  fault effect absent                    the effect engine's objects cannot be created\n"
    "  fault surround absent|no-context       no surround service; or contexts open as null\n"
    "  fault clear\n"
    "  log [--since SEQ] [--clear] [--json]   requests and answers in order, with caller pid\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// Compact output with no indentation keeps a whole request on one line, which is how the control
// socket frames requests.
std::string OneLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

void PrintJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::printf("%s\n", Json::writeString(builder, value).c_str());
}

// One control request; false when nobody serves (error set).
bool Send(const Json::Value& request, Json::Value& answer, std::string& error)
{
    // A connect failure is the only case reported as "not running", and Command maps it to
    // kExitNotRunning. The request is one newline-ended line, and the answer is read until the
    // server closes, up to 4 MiB. A failed write, unparsable text or a non-object answer all give
    // "no answer".
    int fd = -1;
    if (int err = platform::DeviceSocket::Connect(AudioSim::ControlPath(), fd, 2000); err != 0) {
        error = "not running (" + AudioSim::ControlPath() + ": " + std::strerror(err) + ")";
        return false;
    }
    platform::DeviceSocket::SetTimeouts(fd, 5000);
    const std::string line = OneLine(request) + "\n";
    std::string text;
    const int err = platform::DeviceSocket::WriteAll(fd, line.data(), line.size());
    if (err == 0) {
        platform::DeviceSocket::ReadToEnd(fd, text, 4 * 1024 * 1024);
    }
    close(fd);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    if (err != 0 || !reader->parse(text.data(), text.data() + text.size(), &answer, &errs) || !answer.isObject()) {
        error = "no answer from the audio simulator";
        return false;
    }
    return true;
}

// Maps a request's outcome to an exit code. If it cannot be sent the result is 3, if the answer
// lacks "ok": true it is 1 with the answer's "error" (or "refused"), and otherwise it is 0 with
// the answer copied to out when given.
int Command(const Json::Value& request, Json::Value* out = nullptr)
{
    Json::Value answer;
    std::string error;
    if (!Send(request, answer, error)) {
        std::fprintf(stderr, "NorvaneAudioSim: %s\n", error.c_str());
        return kExitNotRunning;
    }
    if (!answer.get("ok", false).asBool()) {
        std::fprintf(stderr, "NorvaneAudioSim: %s\n", answer.get("error", "refused").asString().c_str());
        return kExitFailed;
    }
    if (out != nullptr) {
        *out = answer;
    }
    return kExitOk;
}

bool LoadAudio(const std::string& nameOrPath, Json::Value& audio, std::string& error)
{
    // The same profile files as the firmware simulator's; only "audio" is read here.
    MachineProfile profile;
    // MachineProfile::Load runs first so a missing or invalid profile fails the same way as in the
    // firmware simulator; the raw file is then parsed again to get the "audio" member.
    if (!MachineProfile::Load(nameOrPath, profile, error)) {
        return false;
    }
    // A name containing '/' is used as a path; otherwise "default" becomes ProfileDir() +
    // "/default.json".
    const std::string path = nameOrPath.find('/') != std::string::npos
                                 ? nameOrPath
                                 : MachineProfile::ProfileDir() + "/" + nameOrPath + ".json";
    std::vector<uint8_t> bytes;
    platform::AtomicFile::ReadAll(path, bytes);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errs;
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    if (!reader->parse(begin, begin + bytes.size(), &root, &errs)) {
        error = path + ": " + errs;
        return false;
    }
    // A profile without "audio" yields a null value here, and CheckProfile decides whether that is
    // accepted.
    audio = root["audio"];
    if (!AudioSim::CheckProfile(audio, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

int Serve(const std::vector<std::string>& args)
{
    std::string profile;
    // Only "--profile VALUE" pairs are accepted, and a repeated --profile keeps the last value;
    // any other word, or a --profile with no value, prints the usage.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--profile" && i + 1 < args.size()) {
            profile = args[++i];
        } else {
            return Usage();
        }
    }
    if (profile.empty()) {
        profile = FirmwareState::SavedProfileName();
        if (profile.empty()) {
            profile = "default";
        }
    }
    Json::Value audio;
    std::string error;
    if (!LoadAudio(profile, audio, error)) {
        std::fprintf(stderr, "NorvaneAudioSim: %s\n", error.c_str());
        return kExitFailed;
    }
    // Start must succeed before Run, because Run serves the sockets that Start opened.
    AudioSim sim(audio);
    if (!sim.Start(error)) {
        std::fprintf(stderr, "NorvaneAudioSim: %s\n", error.c_str());
        return kExitFailed;
    }
    return sim.Run();
}

bool ParseVolume(const std::string& text, double& out)
{
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The whole text must be a number in the closed range 0.0 to 1.0. "0.5" and "1" pass, while
    // "1.5", "0.5x" and "nan" fail, because NaN fails both comparisons.
    return !text.empty() && errno == 0 && end != nullptr && *end == '\0' && out >= 0.0 && out <= 1.0;
}

bool ParseInt(const std::string& text, int& out)
{
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts C prefixes, so "0x10" is 16 and "010" is 8. The range check also rejects
    // -2147483648.
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || errno != 0 || end == nullptr || *end != '\0' || v < -2147483647L || v > 2147483647L) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

int Set(const std::vector<std::string>& a)
{
    Json::Value request;
    request["cmd"] = "set";
    if (a.size() < 2) {
        return Usage();
    }
    request["what"] = a[0];
    // a[0] names the setting and a[1] is its value, so any optional words start at index 2.
    size_t rest = 2;
    if (a[0] == "volume") {
        double v = 0;
        if (!ParseVolume(a[1], v)) {
            return Usage();
        }
        request["value"] = v;
    } else if (a[0] == "mute") {
        if (a[1] != "on" && a[1] != "off") {
            return Usage();
        }
        request["value"] = a[1] == "on";
    } else if (a[0] == "default") {
        request["value"] = a[1];
    } else if (a[0] == "effect") {
        if (a[1] != "on" && a[1] != "off") {
            return Usage();
        }
        request["value"]["enabled"] = a[1] == "on";
        int n = 0;
        // Mode and subMode are taken in order while the next word does not begin with "--". "set
        // effect on 3 1" sends value {"enabled": true, "mode": 3, "subMode": 1}, and "set effect
        // on" sends only enabled.
        for (const char* member : {"mode", "subMode"}) {
            if (rest < a.size() && a[rest].rfind("--", 0) != 0) {
                if (!ParseInt(a[rest++], n)) {
                    return Usage();
                }
                request["value"][member] = n;
            }
        }
    } else {
        return Usage();
    }
    // A trailing "--device ID" is allowed only for volume and mute, and only as exactly the last
    // two words. For "effect on 3 --device x", rest is 3 and the size is 5, but a[0] is effect, so
    // the usage is printed.
    if (rest + 2 == a.size() && a[rest] == "--device" && (a[0] == "volume" || a[0] == "mute")) {
        request["device"] = a[rest + 1];
    } else if (rest != a.size()) {
        return Usage();
    }
    return Command(request);
}

int Log(const std::vector<std::string>& a)
{
    Json::Value request;
    request["cmd"] = "log";
    bool json = false;
    for (size_t i = 0; i < a.size(); ++i) {
        int since = 0;
        // A --since with a negative or non-numeric value falls through to the usage, because it
        // matches none of the other words either.
        if (a[i] == "--since" && i + 1 < a.size() && ParseInt(a[i + 1], since) && since >= 0) {
            request["since"] = since;
            ++i;
        } else if (a[i] == "--clear") {
            request["clear"] = true;
        } else if (a[i] == "--json") {
            json = true;
        } else {
            return Usage();
        }
    }
    Json::Value answer;
    if (int rc = Command(request, &answer); rc != kExitOk) {
        return rc;
    }
    for (const Json::Value& e : answer["entries"]) {
        if (json) {
            std::printf("%s\n", OneLine(e).c_str());
        } else {
            // Plain output is "SEQ SOCKET pid PID REQUEST -> ANSWER", one entry per line; --json
            // prints each entry as one JSON line instead.
            std::printf("%llu %s pid %d %s -> %s\n", static_cast<unsigned long long>(e["seq"].asUInt64()),
                        e["socket"].asCString(), e["pid"].asInt(), OneLine(e["request"]).c_str(),
                        OneLine(e["answer"]).c_str());
        }
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return Usage();
    }
    const std::string cmd = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // "serve" is handled before any request is built, because it runs the server in this process
    // instead of talking to one.
    if (cmd == "serve") {
        return Serve(rest);
    }
    Json::Value request;
    if (cmd == "stop" && rest.empty()) {
        request["cmd"] = "stop";
        return Command(request);
    }
    if (cmd == "status" && (rest.empty() || (rest.size() == 1 && rest[0] == "--json"))) {
        request["cmd"] = "status";
        Json::Value answer;
        std::string error;
        // Status calls Send directly, so "not running" goes to stdout with exit 3, not to stderr
        // as in Command.
        if (!Send(request, answer, error)) {
            std::printf("not running\n");
            return kExitNotRunning;
        }
        if (!rest.empty()) {
            PrintJson(answer);
        } else {
            std::printf("running (pid %d)\n", answer["pid"].asInt());
        }
        return kExitOk;
    }
    if (cmd == "set") {
        return Set(rest);
    }
    if (cmd == "add" && (rest.size() == 2 || rest.size() == 3) && rest[0] == "device") {
        request["cmd"] = "add-device";
        request["id"] = rest[1];
        if (rest.size() == 3) {
            request["name"] = rest[2];
        }
        return Command(request);
    }
    // "fault clear" is matched before the general two-word fault form. The part and kind of other
    // faults are passed on unchecked, and the server judges them.
    if (cmd == "fault" && rest.size() == 1 && rest[0] == "clear") {
        request["cmd"] = "fault-clear";
        return Command(request);
    }
    if (cmd == "fault" && rest.size() == 2) {
        request["cmd"] = "fault";
        request["part"] = rest[0];
        request["kind"] = rest[1];
        return Command(request);
    }
    if (cmd == "log") {
        return Log(rest);
    }
    return Usage();
}
