/*
 * Reads and sets the panel backlight in percent, and keeps a separate value for each power source.
 * FindDevice scans the backlight class directory, picks the best-ranked device by its type file
 * and reads its max_brightness. GetPercent reads brightness and rounds it with PercentOf;
 * SetPercent converts with RawOf and writes the file directly, going through logind on the system
 * bus only when that write returns kAccessDenied. Failures pass through Fail, which records a
 * per-thread message for LastProblem and sets the last system error; Succeed clears both. The
 * per-source calls send the source in use to the panel, while the other source is read from or
 * kept in a JSON store under a file lock.
 */
#include "platform/Backlight.h"

#include "platform/AtomicFile.h"
#include "platform/DBusCall.h"
#include "platform/DBusClient.h"
#include "platform/Environment.h"
#include "platform/FileLock.h"
#include "platform/MachinePaths.h"
#include "platform/PowerScheme.h"
#include "platform/PowerSupply.h"
#include "platform/SharedAccess.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <json/json.h>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
// The kinds of device in the order they are preferred, as the desktops choose them.
constexpr const char* kTypes[] = {"firmware", "platform", "raw"};

// Per-thread text of the last failure, read by LastProblem; every call that ends in Fail or
// Succeed overwrites it.
thread_local std::wstring t_problem;

std::wstring Wide(const std::string& text) { return StringConv::Utf8ToWide(text); }

uint32_t Fail(uint32_t code, const std::wstring& text)
{
    // Both records the message and sets the thread's last error, so a caller may use the return
    // code or SystemError::GetLast alike.
    t_problem = L"Backlight::" + text + L", Err=" + SystemError::MessageText(code);
    SystemError::SetLast(code);
    return code;
}

uint32_t Succeed()
{
    t_problem.clear();
    SystemError::SetLast(SystemError::kSuccess);
    return SystemError::kSuccess;
}

// The first line of a small attribute file; errno-based code on failure. An
// attribute is a regular file: anything else is never opened in a way that could wait.
uint32_t ReadAttribute(const std::string& path, std::string& text)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO or device node; O_NOFOLLOW refuses a
    // symlink as the last path component.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return SystemError::kInvalidHandle;
    }
    // A single read of at most 64 bytes: longer content is cut, which is enough for the short
    // counts and type names read here.
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof(buf));
    const int err = errno;
    close(fd);
    if (n < 0) {
        return SystemError::FromErrno(err);
    }
    text.assign(buf, static_cast<size_t>(n));
    // Keeps only the first line, e.g. "255\n" becomes "255".
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        text.resize(end);
    }
    return SystemError::kSuccess;
}

std::optional<long long> ParseCount(const std::string& text)
{
    // A leading digit is required, so a sign or leading blank never reaches strtoll: "-1" and " 5"
    // give nullopt.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Overflow sets errno and fails; the number may end at the string's end or at a space, e.g.
    // "120 " gives 120 while "12a" fails. Text after that space is not checked.
    if (errno != 0 || end == nullptr || (*end != '\0' && *end != ' ')) {
        return std::nullopt;
    }
    return v;
}

uint32_t ReadCount(const std::wstring& call, const std::string& dir, const char* name, long long& value)
{
    std::string text;
    const uint32_t rc = ReadAttribute(dir + "/" + name, text);
    if (rc != SystemError::kSuccess) {
        return Fail(rc, call + L" cannot read " + Wide(dir + "/" + name));
    }
    const auto parsed = ParseCount(text);
    if (!parsed) {
        return Fail(SystemError::kGenFailure, call + L" " + Wide(dir + "/" + name) + L" holds no count");
    }
    value = *parsed;
    return SystemError::kSuccess;
}

// The chosen backlight entry: its name under the class directory, its full path, and its
// max_brightness.
struct Device {
    std::string name;
    std::string dir;
    long long max = 0;
};

// The preferred device and its maximum; kFileNotFound without one.
uint32_t FindDevice(const std::wstring& call, Device& device)
{
    const std::string base = MachinePaths::Resolve("/sys/class/backlight");
    int bestRank = INT_MAX;
    // When the directory does not open, bestRank stays INT_MAX and the call fails with
    // kFileNotFound below.
    if (DIR* d = opendir(base.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.empty() || name[0] == '.') {
                continue;
            }
            std::string type;
            if (ReadAttribute(base + "/" + name + "/type", type) != SystemError::kSuccess) {
                continue;
            }
            for (int rank = 0; rank < static_cast<int>(std::size(kTypes)); ++rank) {
                // A lower rank wins; within one rank the name that sorts first wins, so readdir
                // order does not matter. Example: "acpi_video0" of type firmware beats
                // "intel_backlight" of type raw. An entry whose type matches no kTypes entry is
                // never chosen.
                if (type == kTypes[rank] && (rank < bestRank || (rank == bestRank && name < device.name))) {
                    bestRank = rank;
                    device.name = name;
                    device.dir = base + "/" + name;
                }
            }
        }
        closedir(d);
    }
    if (bestRank == INT_MAX) {
        return Fail(SystemError::kFileNotFound, call + L" no backlight device in " + Wide(base));
    }
    if (uint32_t rc = ReadCount(call, device.dir, "max_brightness", device.max); rc != SystemError::kSuccess) {
        return rc;
    }
    // A maximum of 0 or less would map every level to 0%, so such a device is rejected.
    if (device.max <= 0) {
        return Fail(SystemError::kGenFailure, call + L" " + Wide(device.dir) + L" has no brightness range");
    }
    return SystemError::kSuccess;
}

// The value straight into the device; kAccessDenied when the file does not open for writing.
uint32_t WriteDirect(const Device& device, long long raw)
{
    const std::string path = device.dir + "/brightness";
    // Same guarding flags as ReadAttribute, opened for writing.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int err = errno;
        // Returned without Fail, so the message and last error are set later by
        // WriteThroughLogind; SetPercent treats exactly this code as the cue to try logind.
        if (err == EACCES || err == EPERM || err == EROFS) {
            return SystemError::kAccessDenied;
        }
        return Fail(SystemError::FromErrno(err), L"SetPercent cannot open " + Wide(path));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Fail(SystemError::kInvalidHandle, L"SetPercent " + Wide(path) + L" is not an attribute file");
    }
    const std::string text = std::to_string(raw) + "\n";
    const ssize_t n = write(fd, text.data(), text.size());
    const int err = errno;
    close(fd);
    // A short write fails with kIoDevice; a negative result maps the saved errno.
    if (n != static_cast<ssize_t>(text.size())) {
        return Fail(n < 0 ? SystemError::FromErrno(err) : SystemError::kIoDevice, L"SetPercent cannot write " +
                                                                                      Wide(path));
    }
    return Succeed();
}

// The caller's session asks logind to set the value.
uint32_t WriteThroughLogind(const Device& device, long long raw)
{
    const std::wstring call = L"SetPercent through logind";
    // Each call opens its own bus connection, bounded by kBusTimeoutMs.
    DBusCall bus {std::chrono::milliseconds(Backlight::kBusTimeoutMs)};
    const std::string address = DBusClient::SystemBusAddress();
    if (!bus.Connect(address)) {
        return Fail(SystemError::kNotReady, call + L": no system bus at " + Wide(address) + L": " + Wide(bus.Failure()));
    }
    // raw comes from RawOf and so lies between 0 and max_brightness.
    const uint32_t value = static_cast<uint32_t>(raw);
    DBusMessage reply = bus.Call(kLogind, Backlight::kSessionPath, kSessionInterface, "SetBrightness",
                                 [&](sd_bus_message* m) {
                                     // "ssu": the subsystem "backlight", the device's entry name,
                                     // and the raw level.
                                     return sd_bus_message_append(m, "ssu", "backlight", device.name.c_str(), value);
                                 });
    if (!reply) {
        // A timeout gives kTimeout, no logind on the bus gives kNotReady, and a denial or a demand
        // for interactive authorization gives kAccessDenied. Anything else gives kGenFailure.
        uint32_t code = SystemError::kGenFailure;
        if (bus.TimedOut()) {
            code = SystemError::kTimeout;
        } else if (bus.ServiceMissing()) {
            code = SystemError::kNotReady;
        } else if (bus.ErrorName() == SD_BUS_ERROR_ACCESS_DENIED ||
                   bus.ErrorName() == SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED) {
            code = SystemError::kAccessDenied;
        }
        return Fail(code, call + L" (" + Wide(device.name) + L"): " + Wide(bus.Failure()));
    }
    return Succeed();
}

bool DirectWriteRefusedForTest()
{
    // Needs both test hooks enabled and the variable set to exactly "1"; an unset variable or any
    // other value keeps the direct write.
    return Environment::TestHooksEnabled() &&
           Environment::Get(Environment::kTestBacklightViaLogind).value_or("") == "1";
}

}  // namespace

int Backlight::PercentOf(long long raw, long long max)
{
    // Values out of range clamp to 0 or 100.
    if (max <= 0 || raw <= 0) {
        return 0;
    }
    if (raw >= max) {
        return 100;
    }
    // (raw*200+max)/(2*max) is raw*100/max rounded half up; e.g. raw 127 of max 255 gives
    // 25655/510 = 50.
    return static_cast<int>((raw * 200 + max) / (max * 2));
}

long long Backlight::RawOf(int percent, long long max)
{
    if (max <= 0 || percent <= 0) {
        return 0;
    }
    if (percent >= 100) {
        return max;
    }
    // The same rounding in reverse: 50% of max 255 gives (25500+100)/200 = 128, and PercentOf(128,
    // 255) gives 50 again.
    return (static_cast<long long>(percent) * max * 2 + 100) / 200;
}

std::wstring Backlight::LastProblem() { return t_problem; }

std::string Backlight::DevicePath()
{
    Device device;
    // The thread's problem text and last error are saved and restored, so this lookup leaves the
    // outcome of the caller's previous call as it was.
    const std::wstring problem = t_problem;
    const uint32_t last = SystemError::GetLast();
    const bool found = FindDevice(L"DevicePath", device) == SystemError::kSuccess;
    t_problem = problem;
    SystemError::SetLast(last);
    return found ? device.dir : std::string();
}

uint32_t Backlight::GetPercent(int& percent)
{
    Device device;
    // The device is looked up again on every call, so a device that appears or disappears is
    // followed without restarting.
    if (uint32_t rc = FindDevice(L"GetPercent", device); rc != SystemError::kSuccess) {
        return rc;
    }
    long long raw = 0;
    if (uint32_t rc = ReadCount(L"GetPercent", device.dir, "brightness", raw); rc != SystemError::kSuccess) {
        return rc;
    }
    percent = PercentOf(raw, device.max);
    return Succeed();
}

uint32_t Backlight::SetPercent(int percent)
{
    if (percent < 0 || percent > 100) {
        return Fail(SystemError::kInvalidParameter, L"SetPercent(" + std::to_wstring(percent) + L") out of range");
    }
    Device device;
    if (uint32_t rc = FindDevice(L"SetPercent", device); rc != SystemError::kSuccess) {
        return rc;
    }
    const long long raw = RawOf(percent, device.max);
    // The direct write comes first, and only kAccessDenied falls through to logind; success or any
    // other failure returns as it is. With the test hook set, the direct write is skipped.
    if (!DirectWriteRefusedForTest()) {
        const uint32_t rc = WriteDirect(device, raw);
        if (rc != SystemError::kAccessDenied) {
            return rc;
        }
    }
    return WriteThroughLogind(device, raw);
}

// ---- per power source ------------------------------------------------------

namespace {

// How long Keep waits for the store's lock, in milliseconds.
constexpr uint32_t kKeptLockMs = 2000;

bool OnAc()
{
    PowerSupply::Status status;
    PowerSupply::GetStatus(status);
    return status.acLineStatus != 0;  // no line power shown: as on AC
}

const char* SourceKey(bool ac) { return ac ? "ac" : "dc"; }

// The kept values; an empty object when there are none or the file is not ours to read.
Json::Value ReadKept()
{
    std::vector<uint8_t> bytes;
    Json::Value kept;
    // Any read failure, a missing file included, gives an empty object, so a source never kept
    // reads as unset.
    if (AtomicFile::ReadRegular(Backlight::SourceStorePath(), bytes, 4096) != SystemError::kSuccess) {
        return Json::Value(Json::objectValue);
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    // Malformed JSON or a top level that is not an object counts as no store.
    if (!reader->parse(text, text + bytes.size(), &kept, &errs) || !kept.isObject()) {
        return Json::Value(Json::objectValue);
    }
    return kept;
}

bool KeptPercent(const Json::Value& kept, bool ac, int& percent)
{
    const Json::Value& value = kept[SourceKey(ac)];
    // Only an integer from 0 to 100 counts: {"ac": 150} or {"ac": "70"} returns false and leaves
    // percent untouched. A missing key reads as null and also returns false.
    if (!value.isInt() || value.asInt() < 0 || value.asInt() > 100) {
        return false;
    }
    percent = value.asInt();
    return true;
}

uint32_t Keep(bool ac, int percent)
{
    const std::string path = Backlight::SourceStorePath();
    // The power store's directory, file and lock rules: the service (root) and
    // the desktop user's window both keep values here.
    if (uint32_t rc = PowerScheme::EnsureStoreDirectory(); rc != SystemError::kSuccess) {
        return Fail(rc, L"Keep - the directory of " + Wide(path));
    }
    // Both sources share the file: one writer at a time, so neither value is lost.
    FileLock lock;
    // The lock is held across the read-modify-write below, waiting at most kKeptLockMs.
    if (uint32_t rc = lock.AcquireWithin(path + ".lock", kKeptLockMs, SharedAccess::Mode(SharedItem::PowerStoreLock));
        rc != SystemError::kSuccess) {
        return Fail(rc, L"Keep - the lock of " + Wide(path));
    }
    // The lock file gets the shared access rules when this call created it or runs as root, so
    // both the service and the user's window can take it.
    if (lock.Created() || geteuid() == 0) {
        SharedAccess::ApplyFd(lock.Fd(), SharedItem::PowerStoreLock);
    }
    // The store is read under the lock so the other source's value carries over: {"ac":80} with
    // Keep(false, 40) writes {"ac":80,"dc":40}.
    Json::Value kept = ReadKept();
    kept[SourceKey(ac)] = percent;
    Json::StreamWriterBuilder writer;
    // Empty indentation writes the object on one line.
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, kept) + "\n";
    // The whole file is replaced; the callback gives the new file the store's access rules through
    // its descriptor.
    if (uint32_t rc = AtomicFile::Replace(path, std::vector<uint8_t>(text.begin(), text.end()),
                                          [](int fd) { return SharedAccess::ApplyFd(fd, SharedItem::PowerStore); });
        rc != SystemError::kSuccess) {
        return Fail(rc, L"Keep - " + Wide(path));
    }
    // No Succeed here; SetSourcePercent calls it after Keep returns.
    return SystemError::kSuccess;
}

}  // namespace

std::string Backlight::SourceStorePath() { return MachinePaths::Resolve("/var/lib/norvane/power/brightness.json"); }

uint32_t Backlight::GetSourcePercent(bool ac, int& percent)
{
    // A kept value is used only for the source not in use; otherwise, or when nothing valid is
    // kept, the panel is read. On AC with {"dc":30}, GetSourcePercent(false) gives 30, while
    // GetSourcePercent(true) reads the panel.
    if (ac != OnAc() && KeptPercent(ReadKept(), ac, percent)) {
        return Succeed();
    }
    return GetPercent(percent);
}

uint32_t Backlight::SetSourcePercent(bool ac, int percent)
{
    if (percent < 0 || percent > 100) {
        return Fail(SystemError::kInvalidParameter,
                    L"SetSourcePercent(" + std::to_wstring(percent) + L") out of range");
    }
    // For the source in use the panel is set first, and nothing is kept if that fails; the value
    // is then kept for either source.
    if (ac == OnAc()) {
        if (uint32_t rc = SetPercent(percent); rc != SystemError::kSuccess) {
            return rc;
        }
    }
    if (uint32_t rc = Keep(ac, percent); rc != SystemError::kSuccess) {
        return rc;
    }
    return Succeed();
}

}  // namespace platform
