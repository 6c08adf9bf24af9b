/*
 * Stands in for the panel's colour libraries: a local socket answers one JSON request per
 * connection by running a named export of a named library against state taken from the profile.
 * The constructor derives the GPU, the modes and the installed libraries and exports from the
 * profile's "panel". Start writes the DRM vendor files, installs or removes the colour engine's
 * registry value and starts the serving thread; Stop ends that thread. Call runs each export under
 * mutex_, and Control changes the GPU and the injected faults under the same lock. record_
 * receives a log entry for every well-formed call.
 */
#include "sim/firmware/PanelLibraries.h"

#include "platform/AtomicFile.h"
#include "platform/DeviceSocket.h"
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"
#include "platform/RegistryStore.h"
#include "platform/SharedAccess.h"
#include "platform/StringConv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::MachinePaths;

namespace {

// Exports that every vendor library has. AllExports adds the vendor's own probe, and CheckProfile
// accepts only names from that union.
constexpr const char* kCommonExports[] = {
    "IsColortoneSupport", "IsDPSTSupport",        "IsAmoledPhotoSupport",     "IsQuantixDisplay",
    "IsDisplayLACESupport", "IsColorModeSupportArray", "SetColorMode", "SetLevelEnhancedDPST",
    "RestoreLevelEnhancedDPST", "IsICCProfileSupport",
};

struct Vendor {
    const char* gpu;
    const char* library;
    const char* probe;
    const char* pciId;
};
// Ties each gpu value to its library name, to the probe export that answers 1 only for that gpu,
// and to the id text that WriteVendor puts in the vendor file.
constexpr Vendor kVendors[] = {
    {"intel", "TintBridgeIntel", "IsIntelGPU", "0x8086"},
    {"nvidia", "TintBridgeNvidia", "IsNvidiaGPU", "0x10de"},
    {"amd", "TintBridgeAMD", "IsAMDGPU", "0x1002"},
};

const Vendor* VendorOfLibrary(const std::string& library)
{
    for (const Vendor& v : kVendors) {
        if (library == v.library) {
            return &v;
        }
    }
    return nullptr;
}

std::set<std::string> AllExports(const Vendor& vendor)
{
    std::set<std::string> out(std::begin(kCommonExports), std::end(kCommonExports));
    out.insert(vendor.probe);
    return out;
}

// The 3D look-up-table exports belong to kLut3DLibrary, which is installed only when the profile
// has a "lut3d" member.
constexpr const char* kLut3DExports[] = {"DllIsSupport3DLUT", "DllSet3DLutOnOff"};

// Mode numbers accepted from a profile are 1 to 6 and 10 to 13, so 0, 7, 8 and 9 are refused.
bool ValidMode(int mode) { return (mode >= 1 && mode <= 6) || (mode >= 10 && mode <= 13); }

std::string OneLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Json::Value Answer(const char* kind)
{
    Json::Value out;
    out["answer"] = kind;
    return out;
}

// The answer has the form {"answer":"result","result":R,"out":[...]}; "out" is always present and
// is empty when no values are given.
Json::Value Result(int64_t result, const std::vector<int64_t>& outValues = {})
{
    Json::Value out = Answer("result");
    out["result"] = static_cast<Json::Int64>(result);
    out["out"] = Json::Value(Json::arrayValue);
    for (int64_t v : outValues) {
        out["out"].append(static_cast<Json::Int64>(v));
    }
    return out;
}

// Admits root, the simulator's own effective user, the owner of the machine root ("/" for the
// system root) and members of the shared system group. If the root cannot be stat-ed, the owner
// falls back to the effective user.
bool PeerAllowed(const platform::DeviceSocket::Peer& peer)
{
    struct stat st {};
    const std::string root = MachinePaths::IsSystemRoot() ? "/" : MachinePaths::Root();
    const uid_t owner = stat(root.c_str(), &st) == 0 ? st.st_uid : geteuid();
    return peer.uid == 0 || peer.uid == geteuid() || peer.uid == owner ||
           platform::SharedAccess::IsSystemGroupMember(peer.uid, peer.gid);
}

}  // namespace

bool PanelLibraries::CheckProfile(const Json::Value& panel, std::string& error)
{
    // The error text is set first and cleared only on success, so every early false return carries
    // the same description of the accepted shape.
    error = "\"panel\" takes \"gpu\" (intel, nvidia, amd, none), \"libraries\" (library: \"all\" or a list of "
            "exports), \"modes\" (1-6, 10-13), \"capabilities\", \"colorEngine\" and \"lut3d\" (true or false)";
    if (!panel.isObject()) {
        return false;
    }
    const Json::Value& gpu = panel["gpu"];
    // A missing "gpu" passes, and the constructor then picks its default.
    if (!gpu.isNull() && (!gpu.isString() || (gpu.asString() != "none" && gpu.asString() != "intel" &&
                                              gpu.asString() != "nvidia" && gpu.asString() != "amd"))) {
        return false;
    }
    const Json::Value& libraries = panel["libraries"];
    if (!libraries.isNull()) {
        if (!libraries.isObject()) {
            return false;
        }
        for (const std::string& name : libraries.getMemberNames()) {
            const Vendor* vendor = VendorOfLibrary(name);
            const Json::Value& exports = libraries[name];
            // A library must be one of the vendor libraries (kLut3DLibrary is refused here) and
            // must map to "all" or to an array of that vendor's known exports; an empty array
            // passes.
            if (vendor == nullptr || !(exports.isArray() || (exports.isString() && exports.asString() == "all"))) {
                return false;
            }
            const std::set<std::string> known = AllExports(*vendor);
            // The string "all" is swapped for an empty array, so the loop checks nothing for it.
            for (const Json::Value& e : exports.isArray() ? exports : Json::Value(Json::arrayValue)) {
                if (!e.isString() || known.count(e.asString()) == 0) {
                    return false;
                }
            }
        }
    }
    for (const char* list : {"modes"}) {
        for (const Json::Value& m : panel[list]) {
            if (!m.isInt() || !ValidMode(m.asInt())) {
                return false;
            }
        }
    }
    const Json::Value& caps = panel["capabilities"];
    if (!caps.isNull() && !caps.isObject()) {
        return false;
    }
    // On a null caps, caps["iccModes"] is null as well and iterates as empty.
    for (const Json::Value& m : caps["iccModes"]) {
        if (!m.isInt() || !ValidMode(m.asInt())) {
            return false;
        }
    }
    if (!panel["colorEngine"].isNull() && !panel["colorEngine"].isBool()) {
        return false;
    }
    if (!panel["lut3d"].isNull() && !panel["lut3d"].isBool()) {
        return false;
    }
    error.clear();
    return true;
}

std::string PanelLibraries::SocketPath() { return MachinePaths::RuntimeDir() + "/panel/libraries.sock"; }

std::string PanelLibraries::VendorPath() { return MachinePaths::Resolve("/sys/class/drm/card0/device/vendor"); }

PanelLibraries::PanelLibraries(const Json::Value& panel, std::function<void(Json::Value)> record)
    : profile_(panel.isObject() ? panel : Json::Value(Json::objectValue)), record_(std::move(record))
{
    // An object panel without "gpu" defaults to "intel", and a non-object panel means "none". For
    // example, a profile without "panel" gives gpu_ "none", no modes and no libraries, because the
    // return below skips the library setup.
    gpu_ = profile_.get("gpu", panel.isObject() ? "intel" : "none").asString();
    for (const Json::Value& m : profile_["modes"]) {
        modes_.insert(m.asInt());
    }
    for (const Json::Value& m : profile_["capabilities"]["iccModes"]) {
        iccModes_.insert(m.asInt());
    }
    if (!panel.isObject()) {
        return;
    }
    // The mere presence of "lut3d" installs the table library; its boolean only decides what
    // DllIsSupport3DLUT and DllSet3DLutOnOff do.
    if (profile_.isMember("lut3d")) {
        libraries_[kLut3DLibrary] = std::set<std::string>(std::begin(kLut3DExports), std::end(kLut3DExports));
    }
    const Json::Value& libraries = profile_["libraries"];
    for (const Vendor& v : kVendors) {
        // With no "libraries" member, every vendor library is installed with all its exports,
        // whatever the gpu. With the member, only the named libraries are installed, each with
        // "all" its exports or the listed ones.
        if (libraries.isNull()) {
            libraries_[v.library] = AllExports(v);
        } else if (libraries.isMember(v.library)) {
            const Json::Value& exports = libraries[v.library];
            if (exports.isString()) {
                libraries_[v.library] = AllExports(v);
            } else {
                for (const Json::Value& e : exports) {
                    libraries_[v.library].insert(e.asString());
                }
            }
        }
    }
}

PanelLibraries::~PanelLibraries() { Stop(); }

// Writes nothing on the system root. Otherwise it removes card0 and card0-eDP-1 first, so "none"
// leaves no DRM card. For a vendor gpu it recreates both with the vendor id and a "connected"
// status. It returns the error text, or "" on success; both callers hold mutex_.
std::string PanelLibraries::WriteVendor() const
{
    namespace fs = std::filesystem;
    if (MachinePaths::IsSystemRoot()) {
        return std::string();  // the kernel's own
    }
    const std::string drm = MachinePaths::Resolve("/sys/class/drm");
    std::error_code ec;
    fs::remove_all(drm + "/card0", ec);
    fs::remove_all(drm + "/card0-eDP-1", ec);
    for (const Vendor& v : kVendors) {
        if (gpu_ == v.gpu) {
            MachinePaths::EnsureDirectory(drm + "/card0/device", 0755);
            MachinePaths::EnsureDirectory(drm + "/card0-eDP-1", 0755);
            const std::string id = std::string(v.pciId) + "\n";
            const std::string status = "connected\n";
            if (platform::AtomicFile::Replace(VendorPath(), std::vector<uint8_t>(id.begin(), id.end()), 0644) != 0 ||
                platform::AtomicFile::Replace(drm + "/card0-eDP-1/status",
                                              std::vector<uint8_t>(status.begin(), status.end()), 0644) != 0) {
                return "cannot write " + VendorPath();
            }
        }
    }
    return std::string();
}

bool PanelLibraries::Start(std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // WriteVendor reads gpu_, which Control changes under the same lock.
        error = WriteVendor();
    }
    if (!error.empty()) {
        return false;
    }
    // The colour engine is installed where the profile says so.
    std::string keyDir;
    if (profile_.get("colorEngine", false).asBool()) {
        if (platform::RegistryStore::CreateKey(platform::RegistryHive::LocalMachine, 0, kEngineKey, keyDir) == 0) {
            platform::RegistryStore::Value value;
            // The value is the quoted full path of kEngineProgram beside the running executable.
            value.text = L"\"" + platform::StringConv::Utf8ToWide(MachinePaths::ExecutableDir() + "/" + kEngineProgram) +
                         L"\"";
            platform::RegistryStore::SetValue(keyDir, kEngineValue, value);
        }
    } else if (platform::RegistryStore::OpenKey(platform::RegistryHive::LocalMachine, 0, kEngineKey, keyDir) == 0) {
        // Without "colorEngine", the value is removed wherever the key already exists.
        platform::RegistryStore::DeleteValue(keyDir, kEngineValue);
    }

    MachinePaths::EnsureDirectory(MachinePaths::RuntimeDir() + "/panel",
                                  platform::SharedAccess::Mode(platform::SharedItem::DeviceDirectory));
    // Listens with a backlog of 16 pending connections.
    if (int err = platform::DeviceSocket::Listen(SocketPath(), 16, listenFd_); err != 0) {
        error = "cannot listen on " + SocketPath() + ": " + std::strerror(err);
        return false;
    }
    platform::SharedAccess::Apply(SocketPath(), platform::SharedItem::DeviceSocket);
    // Accepting goes on until no connection is pending: the listener must not block.
    fcntl(listenFd_, F_SETFL, fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
    // stopFd_ is the eventfd that Stop writes to wake Serve. It is created before the thread
    // starts, so Serve receives the descriptor it waits on.
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// Each step first checks whether its resource is still held, so the destructor can call Stop again
// after an explicit call. The thread is woken and joined before the descriptors close.
void PanelLibraries::Stop()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        ssize_t n = write(stopFd_, &one, sizeof(one));
        (void)n;
        thread_.join();
    }
    if (listenFd_ >= 0) {
        // The socket file is unlinked so that a later Start can listen on the same path.
        unlink(SocketPath().c_str());
        close(listenFd_);
        listenFd_ = -1;
    }
    if (stopFd_ >= 0) {
        close(stopFd_);
        stopFd_ = -1;
    }
}

void PanelLibraries::Serve()
{
    // The listening descriptor stays ours; the wrapper only borrows it.
    platform::LocalSocket listener(dup(listenFd_));
    listener.ServeUntilStopped(stopFd_, [this](platform::LocalSocket& connection) {
        platform::DeviceSocket::Peer peer;
        // A peer whose credentials cannot be read, or that PeerAllowed refuses, is sent no answer.
        if (platform::DeviceSocket::PeerOf(connection.Fd(), peer) != 0 || !PeerAllowed(peer)) {
            return;
        }
        // One 2-second deadline covers reading the whole line, not each byte.
        const auto deadline = platform::LocalSocket::Clock::now() + std::chrono::seconds(2);
        std::string line;
        char c = 0;
        // Reads one byte at a time up to a newline, stopping at 64 KiB. A line that reaches the
        // limit, times out or ends without '\n' leaves c different from '\n' and is answered with
        // the error code.
        while (line.size() < 64 * 1024 && connection.ReadExact(&c, 1, deadline) == 0 && c != '\n') {
            line.push_back(c);
        }
        Json::Value request;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errs;
        Json::Value answer;
        if (c != '\n' || !reader->parse(line.data(), line.data() + line.size(), &request, &errs)) {
            answer = Answer("error");
            answer["code"] = static_cast<Json::UInt>(kErrorCode);
        } else {
            // peer.pid travels with the request so that the record names the calling process.
            answer = Call(request, peer.pid);
        }
        const std::string text = OneLine(answer) + "\n";
        connection.WriteAll(text.data(), text.size(), platform::LocalSocket::Clock::now() + std::chrono::seconds(2));
    });
}

bool PanelLibraries::ExportInstalled(const std::string& library, const std::string& name) const
{
    auto it = libraries_.find(library);
    // An unknown library and an export the library does not list both count as not installed.
    return it != libraries_.end() && it->second.count(name) != 0;
}

Json::Value PanelLibraries::Call(const Json::Value& request, int pid)
{
    const Json::Value& library = request["library"];
    const Json::Value& name = request["export"];
    const Json::Value& args = request["args"];
    std::vector<int64_t> values;
    // Well-formed means an object with string "library" and "export", and "args" either absent or
    // an array of at most 129 values; 64 pairs plus their count fill exactly 129.
    bool wellFormed = request.isObject() && library.isString() && name.isString() &&
                      (args.isNull() || (args.isArray() && args.size() <= 129));
    // Every arg is checked. A non-integer marks the request malformed but still takes a 0 slot,
    // which keeps values aligned with args.
    for (const Json::Value& a : wellFormed && args.isArray() ? args : Json::Value(Json::arrayValue)) {
        wellFormed = wellFormed && a.isInt64();
        values.push_back(a.isInt64() ? a.asInt64() : 0);
    }
    Json::Value answer;
    if (!wellFormed) {
        answer = Answer("error");
        answer["code"] = static_cast<Json::UInt>(kErrorCode);
        return answer;
    }
    std::string inputs;
    for (int64_t v : values) {
        inputs += " " + std::to_string(v);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A fault set for the exact export wins; otherwise a library-wide fault (empty export)
        // applies.
        auto fault = faults_.find({library.asString(), name.asString()});
        if (fault == faults_.end()) {
            fault = faults_.find({library.asString(), std::string()});
        }
        // The order decides the answer: a "missing" fault hides even installed exports, an
        // uninstalled export answers "missing" before any "error" fault is considered, and only an
        // installed export without a fault is run. For example, an "error" fault on an export the
        // profile left out still answers "missing".
        if (fault != faults_.end() && fault->second.kind == "missing") {
            answer = Answer("missing");
        } else if (!ExportInstalled(library.asString(), name.asString())) {
            answer = Answer("missing");
        } else if (fault != faults_.end()) {
            answer = Answer("error");
            answer["code"] = static_cast<Json::UInt>(kErrorCode);
        } else {
            answer = Run(library.asString(), name.asString(), values);
        }
    }
    // The record keeps the raw args, an "input" text of library, export and values, and an
    // "output" text of the answer kind, its out values and any error code; "result" is 0 for
    // answers that have none.
    if (record_) {
        Json::Value entry;
        entry["pid"] = pid;
        entry["control"] = "library";
        entry["library"] = library.asString();
        entry["export"] = name.asString();
        entry["args"] = args.isArray() ? args : Json::Value(Json::arrayValue);
        entry["answer"] = answer;
        entry["input"] = library.asString() + " " + name.asString() + inputs;
        entry["result"] = answer.get("result", 0).asUInt();
        entry["returned"] = 0;
        std::string out = answer["answer"].asString();
        for (const Json::Value& v : answer["out"]) {
            out += " " + std::to_string(v.asInt64());
        }
        if (answer.isMember("code")) {
            out += " " + std::to_string(answer["code"].asUInt());
        }
        entry["output"] = out;
        record_(entry);
    }
    return answer;
}

Json::Value PanelLibraries::Run(const std::string& library, const std::string& name,
                                const std::vector<int64_t>& args)
{
    const Vendor* vendor = VendorOfLibrary(library);
    const Json::Value& caps = profile_["capabilities"];
    // A probe answers 1 only when the library's vendor is the current gpu_, so its answer changes
    // after panel-set.
    if (vendor != nullptr && name == vendor->probe) {
        return Result(gpu_ == vendor->gpu ? 1 : 0);
    }
    if (name == "IsColortoneSupport") {
        return Result(caps.get("tone", false).asBool() ? 1 : 0);
    }
    if (name == "IsDPSTSupport") {
        return Result(caps.get("dpst", false).asBool() ? 1 : 0);
    }
    if (name == "IsAmoledPhotoSupport") {
        return Result(caps.get("amoledPhoto", false).asBool() ? 1 : 0);
    }
    if (name == "IsQuantixDisplay") {
        return Result(caps.get("quantix", false).asBool() ? 1 : 0);
    }
    if (name == "IsDisplayLACESupport") {
        return Result(caps.get("lace", false).asBool() ? 1 : 0);
    }
    if (name == "IsColorModeSupportArray") {
        // Pairs (mode, supported) and their count last.
        if (args.empty() || args.back() < 0 || static_cast<size_t>(args.back()) * 2 + 1 != args.size()) {
            Json::Value error = Answer("error");
            error["code"] = static_cast<Json::UInt>(kErrorCode);
            return error;
        }
        std::vector<int64_t> out;
        int64_t supported = 0;
        for (size_t i = 0; i + 1 < args.size(); i += 2) {
            const bool yes = args[i] >= 0 && args[i] <= 13 && modes_.count(static_cast<int>(args[i])) != 0;
            out.push_back(args[i]);
            out.push_back(yes ? 1 : 0);
            supported += yes ? 1 : 0;
        }
        return Result(supported, out);
    }
    if (name == "SetColorMode") {
        // Intel and NVIDIA take a third value (the 3D look-up table, the black equaliser level); AMD none.
        const size_t want = library == "TintBridgeAMD" ? 2 : 3;
        // A wrong arg count for the library, a mode outside modes_ or a tone outside 0..4 answers
        // 0 and changes nothing; the third value is stored unchecked.
        if (args.size() != want || args[0] < 0 || args[0] > 13 || modes_.count(static_cast<int>(args[0])) == 0 ||
            args[1] < 0 || args[1] > 4) {
            return Result(0);
        }
        mode_ = static_cast<int>(args[0]);
        tone_ = static_cast<int>(args[1]);
        third_ = want == 3 ? static_cast<int>(args[2]) : 0;
        return Result(1);
    }
    if (name == "SetLevelEnhancedDPST") {
        if (!caps.get("dpst", false).asBool()) {
            return Result(0);
        }
        // Answers the previous three record values in "out" and sets the record to 1, 6, 1.
        // RestoreLevelEnhancedDPST takes three values back, such as those.
        const std::vector<int64_t> previous = {dpst_[0], dpst_[1], dpst_[2]};
        enhancedDPST_ = true;
        dpst_[0] = 1;
        dpst_[1] = 6;
        dpst_[2] = 1;
        return Result(1, previous);
    }
    if (name == "RestoreLevelEnhancedDPST") {
        if (args.size() != 3) {
            return Result(0);
        }
        for (int i = 0; i < 3; ++i) {
            dpst_[i] = static_cast<int>(args[static_cast<size_t>(i)]);
        }
        enhancedDPST_ = false;
        return Result(1);
    }
    if (name == "DllIsSupport3DLUT") {
        return Result(profile_.get("lut3d", false).asBool() ? 1 : 0);
    }
    if (name == "DllSet3DLutOnOff") {
        // A panel without the table, or a state other than 0 and 1, changes nothing.
        if (!profile_.get("lut3d", false).asBool() || args.size() != 1 || args[0] < 0 || args[0] > 1) {
            return Result(0);
        }
        lut3dOn_ = args[0] == 1;
        return Result(1);
    }
    if (name == "IsICCProfileSupport") {
        // Needs exactly two args. Only the first is read, as a mode checked against the profile's
        // capabilities.iccModes.
        return Result(args.size() == 2 && args[0] >= 0 && args[0] <= 13 && iccModes_.count(static_cast<int>(args[0]))
                          ? 1
                          : 0);
    }
    return Answer("missing");
}

// Reads the members without locking; Control calls it while holding mutex_. Faults list an
// "export" only when they are set for one export.
Json::Value PanelLibraries::Snapshot() const
{
    Json::Value out;
    out["gpu"] = gpu_;
    out["vendorFile"] = VendorPath();
    out["mode"] = mode_;
    out["tone"] = tone_;
    out["third"] = third_;
    out["enhancedDPST"] = enhancedDPST_;
    Json::Value record(Json::arrayValue);
    for (int v : dpst_) {
        record.append(v);
    }
    out["dpstRecord"] = record;
    Json::Value modes(Json::arrayValue);
    for (int m : modes_) {
        modes.append(m);
    }
    out["modes"] = modes;
    Json::Value libraries(Json::objectValue);
    for (const auto& [library, exports] : libraries_) {
        Json::Value list(Json::arrayValue);
        for (const std::string& e : exports) {
            list.append(e);
        }
        libraries[library] = list;
    }
    out["libraries"] = libraries;
    Json::Value faults(Json::arrayValue);
    for (const auto& [key, fault] : faults_) {
        Json::Value f;
        f["library"] = key.first;
        if (!key.second.empty()) {
            f["export"] = key.second;
        }
        f["kind"] = fault.kind;
        faults.append(f);
    }
    out["faults"] = faults;
    out["colorEngine"] = profile_.get("colorEngine", false).asBool();
    Json::Value lut3d;
    lut3d["installed"] = profile_.isMember("lut3d");
    lut3d["supported"] = profile_.get("lut3d", false).asBool();
    lut3d["on"] = lut3dOn_;
    out["lut3d"] = lut3d;
    out["socket"] = SocketPath();
    return out;
}

// Returns false for any command that is not a panel command. For panel commands it always returns
// true, with "ok" false and an error, or "ok" true and a fresh Snapshot.
bool PanelLibraries::Control(const Json::Value& request, Json::Value& answer)
{
    const std::string cmd = request["cmd"].asString();
    auto error = [&answer](const std::string& text) {
        answer = Json::Value();
        answer["ok"] = false;
        answer["error"] = text;
        return true;
    };
    if (cmd != "panel" && cmd != "panel-set" && cmd != "panel-fault" && cmd != "panel-clear-fault") {
        return false;
    }
    // Every member must be a string that belongs to the command, so "panel" and
    // "panel-clear-fault" take nothing but "cmd".
    for (const std::string& member : request.getMemberNames()) {
        const bool known = member == "cmd" || (cmd == "panel-set" && member == "gpu") ||
                           (cmd == "panel-fault" && (member == "library" || member == "kind" || member == "export"));
        if (!known || !request[member].isString()) {
            return error(cmd + " takes no member \"" + member + "\" (or it is not a string)");
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (cmd == "panel-set") {
        const std::string gpu = request["gpu"].asString();
        if (gpu != "none" && gpu != "intel" && gpu != "nvidia" && gpu != "amd") {
            return error("gpu is intel, nvidia, amd or none");
        }
        // gpu_ changes first because WriteVendor writes the files for the current gpu_.
        gpu_ = gpu;
        if (const std::string failed = WriteVendor(); !failed.empty()) {
            return error(failed);
        }
    } else if (cmd == "panel-fault") {
        const std::string library = request["library"].asString();
        const std::string kind = request["kind"].asString();
        // kLut3DLibrary can be faulted too, although it is not a vendor library.
        if ((VendorOfLibrary(library) == nullptr && library != kLut3DLibrary) ||
            (kind != "missing" && kind != "error")) {
            return error("fault library takes TintBridgeIntel, TintBridgeNvidia, TintBridgeAMD or ChromaTuneCore, "
                         "then missing or error, and an export");
        }
        // A missing "export" reads as "", which makes the fault library-wide. Setting the same
        // library and export again replaces the kind.
        faults_[{library, request["export"].asString()}] = Fault {kind};
    } else if (cmd == "panel-clear-fault") {
        // Clears every fault at once; no command clears a single library or export.
        faults_.clear();
    }
    answer = Json::Value();
    answer["ok"] = true;
    answer["panel"] = Snapshot();
    return true;
}
