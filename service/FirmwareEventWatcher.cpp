/*
 * Tails the firmware's JSON-lines events file and forwards routed event codes to modules. Start
 * records the file's current inode and size, creates an eventfd and launches Run. Run watches the
 * directory with inotify and calls ReadNew on each wake. ReadNew reads onward from offset_ and
 * hands each complete line to Raise, which parses it, looks the code up in FirmwareEventTable and
 * calls CustomData through the gate. Stop signals the eventfd to end the loop.
 */
#include "service/FirmwareEventWatcher.h"

#include "foundation/Logger.h"
#include "modules/framework/IModule.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"
#include "service/FirmwareEventTable.h"

#include <json/json.h>

#include <memory>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kStartWait = std::chrono::seconds(60);
// Without the firmware's directory yet, look for it this often.
constexpr int kDirectoryPollMs = 1000;
constexpr size_t kMaxLine = 4096;

std::wstring Wide(const std::string& text) { return platform::StringConv::Utf8ToWide(text); }

std::string Directory(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

FirmwareEventWatcher::FirmwareEventWatcher(ModuleCallGate& gate) : gate_(gate) {}

FirmwareEventWatcher::~FirmwareEventWatcher() { Stop(); }

std::string FirmwareEventWatcher::EventsPath()
{
    return platform::MachinePaths::RuntimeDir() + "/firmware/events.jsonl";
}

void FirmwareEventWatcher::Start()
{
    if (worker_.joinable()) {
        return;
    }
    // Stop writes to this eventfd to make Run's blocking poll return. If it cannot be created, no
    // thread starts.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        LogErrorErr(L"FirmwareEventWatcher eventfd", platform::SystemError::FromErrno(errno));
        return;
    }
    // Runs before the thread starts, so the baseline is the file as it is now and nothing already
    // in it is raised.
    SkipToEnd();
    worker_ = std::thread([this] { Run(); });
}

void FirmwareEventWatcher::Stop()
{
    if (worker_.joinable()) {
        const uint64_t one = 1;
        ssize_t n = write(wakeFd_, &one, sizeof(one));
        (void)n;
        worker_.join();
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
        wakeFd_ = -1;
    }
}

void FirmwareEventWatcher::SkipToEnd()
{
    struct stat st {};
    if (stat(EventsPath().c_str(), &st) == 0) {
        inode_ = st.st_ino;
        offset_ = st.st_size;
    } else {
        inode_ = 0;
        offset_ = 0;
    }
    partial_.clear();
}

void FirmwareEventWatcher::Run()
{
    const std::string dir = Directory(EventsPath());
    int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd < 0) {
        LogErrorErr(L"FirmwareEventWatcher inotify_init1", platform::SystemError::FromErrno(errno));
        return;
    }
    int watch = -1;
    for (;;) {
        if (watch < 0) {
            // The directory is watched rather than the file, so a file created or replaced later
            // is also seen. Adding the watch fails while the directory does not exist.
            watch = inotify_add_watch(inotifyFd, dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
            if (watch >= 0) {
                LogInfo(L"FirmwareEventWatcher following " + Wide(EventsPath()));
                // The directory came while we were not watching: what is in it now is news.
                ReadNew();
            }
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        // Without a watch, poll times out after 1000 ms so the loop can try to add it again. With
        // a watch, it blocks until inotify or the eventfd is readable.
        const int ready = poll(fds, 2, watch < 0 ? kDirectoryPollMs : -1);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            alignas(inotify_event) char buffer[4096];
            bool removed = false;
            // Drains every queued event, since the fd is non-blocking; a read returning 0 or -1
            // ends the loop.
            for (;;) {
                const ssize_t n = read(inotifyFd, buffer, sizeof(buffer));
                if (n <= 0) {
                    break;
                }
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // IN_IGNORED means the kernel dropped the watch, as when the directory is
                    // removed, so the next pass adds it again.
                    removed = removed || (event->mask & IN_IGNORED) != 0;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (removed) {
                watch = -1;
            }
            ReadNew();
        }
    }
    close(inotifyFd);
}

void FirmwareEventWatcher::ReadNew()
{
    const int fd = open(EventsPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    // A different inode, or a file shorter than offset_, means the file was replaced or truncated.
    // With offset_ at 100 and a new 40-byte file, reading restarts at 0 and all 40 bytes are
    // raised.
    if (st.st_ino != inode_ || st.st_size < offset_) {
        // A new events file (the firmware started afresh): all of it is news.
        inode_ = st.st_ino;
        offset_ = 0;
        partial_.clear();
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof(buffer), offset_);
        if (n <= 0) {
            break;
        }
        offset_ += n;
        partial_.append(buffer, static_cast<size_t>(n));
        // Raises each complete line and keeps the tail: a chunk "a\nb" raises "a" and leaves "b"
        // in partial_ for the next read.
        for (size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
            const std::string line = partial_.substr(0, end);
            partial_.erase(0, end + 1);
            Raise(line);
        }
        // An unfinished line longer than 4096 bytes is discarded, so partial_ cannot grow without
        // bound.
        if (partial_.size() > kMaxLine) {
            LogError(L"FirmwareEventWatcher line too long, dropped");
            partial_.clear();
        }
    }
    close(fd);
}

void FirmwareEventWatcher::Raise(const std::string& line)
{
    Json::CharReaderBuilder builder;
    Json::Value event;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(line.data(), line.data() + line.size(), &event, &errors);
    } catch (const std::exception&) {
        parsed = false;
    }
    // The code must be a JSON unsigned integer. Anything else, such as a negative code or a
    // non-object line, is logged (at most 200 characters) and dropped.
    if (!parsed || !event.isObject() || !event["code"].isUInt()) {
        LogError(L"FirmwareEventWatcher unreadable event: " + Wide(line.substr(0, 200)));
        return;
    }
    const uint32_t code = event["code"].asUInt();
    const FirmwareEventRoute* route = FindFirmwareEventRoute(code);
    if (route == nullptr) {
        LogInfo(L"FirmwareEventWatcher event " + std::to_wstring(code) + L" not routed");
        return;
    }
    const std::wstring key(route->key);
    LogInfo(L"FirmwareEventWatcher event " + std::to_wstring(code) + L" -> " + std::to_wstring(route->type) + L", " +
            key);
    // Waits up to 60 seconds for the modules' start; an event still waiting after that is dropped,
    // not queued.
    if (!gate_.WaitOpen(kStartWait)) {
        LogError(L"FirmwareEventWatcher modules not started, event dropped");
        return;
    }
    gate_.Call(route->type, [&key](IModule& module) { module.CustomData(key); });
}
