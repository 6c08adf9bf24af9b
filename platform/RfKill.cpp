/*
 * Finds the first Wi-Fi interface in sysfs, lists its phy's rfkillN entries and reads their soft
 * and hard blocks. Soft blocks are changed through /dev/rfkill, or through simulator requests on a
 * simulated machine. RfKillWatch runs one thread that polls either the rfkill device or an inotify
 * descriptor, together with a wake pipe. Each change becomes a new radio list that Publish
 * compares against known_ before calling back. Every public call records its outcome in a
 * per-thread problem text, which LastProblem returns.
 */
#include "platform/RfKill.h"

#include "platform/MachinePaths.h"
#include "platform/NetworkSimClient.h"
#include "platform/ProblemText.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/rfkill.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <set>

namespace platform {

namespace {

// Thread-local, so each thread's Fail and Succeed overwrite only its own text, and LastProblem
// shows the calling thread's latest outcome.
thread_local ProblemText t_problem(L"RfKill");

// Waits for input on fd or a word on wake: 1 with fd's events, 0 to wait
// again (a signal came), -1 when the watch ends (stop set, woken, poll failed).
int WaitForInput(int fd, int wake, const std::atomic<bool>& stop, short& events)
{
    // A timeout of -1 blocks until the device, inotify or the wake pipe has something to read.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
        return errno == EINTR ? 0 : -1;
    }
    // stop_ is checked before fd's events, so an event that arrives together with Stop is not
    // processed.
    if (stop || (fds[1].revents & POLLIN) != 0) {
        return -1;
    }
    events = fds[0].revents;
    return 1;
}

bool ReadNumber(const std::string& path, long& value)
{
    std::ifstream in(path);
    // False when the file cannot be opened or does not begin with a number.
    return static_cast<bool>(in >> value);
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // Skips every name starting with a dot, which includes "." and ".."; an unreadable
            // directory yields an empty list.
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

// The phy directory of the first Wi-Fi interface; empty for none.
std::string WifiPhy(std::string* interfaceOut)
{
    // stat follows symbolic links, so a phy80211 link to a directory passes the S_ISDIR test.
    const std::string net = MachinePaths::Resolve("/sys/class/net");
    long best = LONG_MAX;
    std::string phy;
    for (const std::string& name : Entries(net)) {
        struct stat st {};
        long index = 0;
        // Only a strictly lower ifindex replaces the best, so on a tie the interface read first
        // stays. With wlan0 at ifindex 3 and wlp2s0 at 2, wlp2s0 wins in either order.
        if (stat((net + "/" + name + "/phy80211").c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            !ReadNumber(net + "/" + name + "/ifindex", index) || index >= best) {
            continue;
        }
        best = index;
        phy = net + "/" + name + "/phy80211";
        // Written only when a new best is found, so it ends as the winner's name and stays
        // untouched when there is none.
        if (interfaceOut != nullptr) {
            *interfaceOut = name;
        }
    }
    return phy;
}

}  // namespace

std::string RfKill::WifiInterface()
{
    std::string name;
    // The phy path is not needed here; name stays empty when no interface qualifies.
    WifiPhy(&name);
    return name;
}

uint32_t RfKill::WifiRadios(std::vector<Radio>& radios)
{
    // Cleared first, so a failed call leaves no radios behind.
    radios.clear();
    const std::string phy = WifiPhy(nullptr);
    if (phy.empty()) {
        return t_problem.Fail(SystemError::kNotSupported, "no Wi-Fi interface");
    }
    const std::string rfkill = MachinePaths::Resolve("/sys/class/rfkill");
    for (const std::string& name : Entries(phy)) {
        // Accepts "rfkill" followed by one or more digits: "rfkill3" passes, while "rfkill" and
        // "rfkill3a" are skipped.
        if (name.rfind("rfkill", 0) != 0 || name.size() == 6 ||
            name.find_first_not_of("0123456789", 6) != std::string::npos) {
            continue;
        }
        Radio radio;
        long soft = 0;
        long hard = 0;
        radio.index = static_cast<uint32_t>(std::stoul(name.substr(6)));
        // An entry whose soft or hard file cannot be read is skipped instead of failing the whole
        // call.
        if (!ReadNumber(rfkill + "/" + name + "/soft", soft) || !ReadNumber(rfkill + "/" + name + "/hard", hard)) {
            continue;
        }
        radio.softBlocked = soft != 0;
        radio.hardBlocked = hard != 0;
        radios.push_back(radio);
    }
    if (radios.empty()) {
        return t_problem.Fail(SystemError::kNotSupported, "the Wi-Fi interface's phy has no rfkill entry");
    }
    // readdir gives no order, so sorting yields the index order that callers and RunDevice's
    // sorted insert depend on.
    std::sort(radios.begin(), radios.end(), [](const Radio& a, const Radio& b) { return a.index < b.index; });
    return t_problem.Succeed();
}

uint32_t RfKill::SetSoftBlocked(bool blocked)
{
    std::vector<Radio> radios;
    // Reuses the lookup, so the "no interface" and "no rfkill entry" errors reach the caller
    // unchanged.
    if (const uint32_t code = WifiRadios(radios); code != 0) {
        return code;
    }
    if (!NetworkSimClient::UseSystem()) {
        // One request per radio; on a failure, radios already changed stay changed.
        for (const Radio& radio : radios) {
            Json::Value request;
            request["cmd"] = "radio-set";
            request["index"] = radio.index;
            request["soft"] = blocked;
            Json::Value answer;
            if (const uint32_t code = NetworkSimClient::Request(request, answer); code != 0) {
                return t_problem.Fail(code, "the simulated radio " + std::to_string(radio.index) + " did not change");
            }
        }
        return t_problem.Succeed();
    }
    const std::string device = MachinePaths::Resolve("/dev/rfkill");
    // Opened write-only, since this path only sends change events.
    const int fd = open(device.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return t_problem.Fail(SystemError::FromErrno(errno), "cannot open " + device);
    }
    uint32_t result = SystemError::kSuccess;
    for (const Radio& radio : radios) {
        rfkill_event event {};
        event.idx = radio.index;
        event.type = RFKILL_TYPE_ALL;
        event.op = RFKILL_OP_CHANGE;
        event.soft = blocked ? 1 : 0;
        // The first version of the event: every kernel with /dev/rfkill takes it.
        if (write(fd, &event, RFKILL_EVENT_SIZE_V1) != static_cast<ssize_t>(RFKILL_EVENT_SIZE_V1)) {
            // Fail's return value is kept as the result so the descriptor is still closed before
            // returning.
            result = t_problem.Fail(SystemError::FromErrno(errno), "the radio " + std::to_string(radio.index) + " did not change");
            break;
        }
    }
    close(fd);
    // On success the outcome is recorded as Succeed; on failure the code recorded by Fail is
    // returned as it stands.
    return result == SystemError::kSuccess ? t_problem.Succeed() : result;
}

std::wstring RfKill::LastProblem() { return t_problem.Text(); }

namespace {

// The rfkill directory names of the Wi-Fi phy (their indexes); empty for none.
std::set<uint32_t> WifiRadioIndexes()
{
    // Uses the same name filter as WifiRadios but reads no block files, so membership can be
    // checked even for an entry whose files are not readable yet.
    std::set<uint32_t> indexes;
    const std::string phy = WifiPhy(nullptr);
    if (phy.empty()) {
        return indexes;
    }
    for (const std::string& name : Entries(phy)) {
        if (name.rfind("rfkill", 0) == 0 && name.size() > 6 &&
            name.find_first_not_of("0123456789", 6) == std::string::npos) {
            indexes.insert(static_cast<uint32_t>(std::stoul(name.substr(6))));
        }
    }
    return indexes;
}

void CloseFd(int& fd)
{
    // Sets -1 after closing, so calling it again on the same slot does nothing.
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

// A still-joinable std::thread terminates the program when destroyed, so the thread is ended and
// joined first.
RfKillWatch::~RfKillWatch() { Stop(); }

bool RfKillWatch::Running() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return thread_.joinable();
}

uint32_t RfKillWatch::Start(Callback callback)
{
    // Held for the whole start, so two concurrent Starts cannot both create a thread.
    std::lock_guard<std::mutex> guard(lock_);
    if (thread_.joinable()) {
        return SystemError::kBusy;
    }
    const bool device = NetworkSimClient::UseSystem();
    int fd = -1;
    if (device) {
        const std::string path = MachinePaths::Resolve("/dev/rfkill");
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return t_problem.Fail(SystemError::FromErrno(errno), "cannot open " + path);
        }
    } else {
        // Watches the rfkill class directory for entries that appear, vanish or are moved in;
        // block file changes get their own watches in RunSimulated.
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            return t_problem.Fail(SystemError::FromErrno(errno), "inotify_init1");
        }
        const std::string dir = MachinePaths::Resolve("/sys/class/rfkill");
        if (inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
            const uint32_t code = SystemError::FromErrno(errno);
            close(fd);
            return t_problem.Fail(code, "cannot watch " + dir);
        }
    }
    // Stop writes to wake_[1] so that the thread's poll on wake_[0] returns. Nonblocking ends keep
    // that write and any read from stalling.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const uint32_t code = SystemError::FromErrno(errno);
        close(fd);
        return t_problem.Fail(code, "pipe2");
    }
    std::vector<RfKill::Radio> radios;
    // The result is ignored: on failure known_ starts empty, so every radio found later is
    // reported as new.
    RfKill::WifiRadios(radios);
    known_ = radios;
    callback_ = std::move(callback);
    stop_ = false;
    // The thread owns fd and closes it on exit; the wake pipe stays open until Stop has joined.
    thread_ = std::thread([this, fd, device] {
        if (device) {
            RunDevice(fd);
        } else {
            RunSimulated(fd);
        }
        close(fd);
    });
    return t_problem.Succeed();
}

void RfKillWatch::Stop()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!thread_.joinable()) {
            return;
        }
        // Set before the wake byte so the thread, once woken, sees stop_ and leaves.
        stop_ = true;
        const char byte = 1;
        (void)!write(wake_[1], &byte, 1);
        // The thread is moved out and joined outside the lock, so Running can answer during the
        // join and reports false from here on.
        worker = std::move(thread_);
    }
    worker.join();
    std::lock_guard<std::mutex> guard(lock_);
    // Closed only after the join, because the thread polls wake_[0] until it returns.
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
    callback_ = nullptr;
}

void RfKillWatch::Publish(const std::vector<RfKill::Radio>& now)
{
    // Called on the watch thread only; known_ is the thread's own while it runs.
    for (const RfKill::Radio& radio : now) {
        auto it = std::find_if(known_.begin(), known_.end(),
                               [&](const RfKill::Radio& k) { return k.index == radio.index; });
        // A radio missing from known_ or with a different block is reported. With known_ {0
        // soft-blocked} and now {0 unblocked, 2}, radios 0 and 2 are reported, neither as removed.
        if (it == known_.end() || it->softBlocked != radio.softBlocked || it->hardBlocked != radio.hardBlocked) {
            callback_(radio, false);
        }
    }
    for (const RfKill::Radio& old : known_) {
        if (std::none_of(now.begin(), now.end(), [&](const RfKill::Radio& r) { return r.index == old.index; })) {
            RfKill::Radio gone;
            gone.index = old.index;
            // A default Radio is sent, so only the index is meaningful in a removal.
            callback_(gone, true);
        }
    }
    known_ = now;
}

void RfKillWatch::RunDevice(int fd)
{
    while (!stop_) {
        short events = 0;
        const int waited = WaitForInput(fd, wake_[0], stop_, events);
        if (waited < 0) {
            return;
        }
        if (waited == 0) {
            continue;
        }
        // An error or an invalid descriptor ends the watch, because poll would keep returning at
        // once.
        if ((events & (POLLERR | POLLNVAL)) != 0) {
            return;
        }
        // One event per read: asking for the first version's size makes the
        // kernel cut longer events to it, so every kernel answers alike. Each
        // event is reported on its own (a change followed by a removal is two).
        for (;;) {
            rfkill_event event {};
            // The loop drains every queued event; the nonblocking descriptor makes a read on an
            // empty queue come back short, which leads back to poll.
            const ssize_t got = read(fd, &event, RFKILL_EVENT_SIZE_V1);
            if (got != static_cast<ssize_t>(RFKILL_EVENT_SIZE_V1)) {
                if (got == 0 && (events & POLLHUP) != 0) {
                    return;  // the writer of a stand-in went away
                }
                break;
            }
            // Edits a copy, so Publish can compare it with known_ and then store it.
            std::vector<RfKill::Radio> now = known_;
            auto it = std::find_if(now.begin(), now.end(), [&](const RfKill::Radio& r) { return r.index == event.idx; });
            // Deleting a radio that was never known is ignored.
            if (event.op == RFKILL_OP_DEL) {
                if (it != now.end()) {
                    now.erase(it);
                    Publish(now);
                }
                continue;
            }
            // Other operations are skipped without reporting anything.
            if (event.op != RFKILL_OP_ADD && event.op != RFKILL_OP_CHANGE) {
                continue;
            }
            if (it == now.end()) {
                // A radio not seen before counts only when it belongs to the Wi-Fi phy.
                if (WifiRadioIndexes().count(event.idx) == 0) {
                    continue;
                }
                RfKill::Radio radio;
                radio.index = event.idx;
                // upper_bound keeps now sorted by index, just as WifiRadios returns it.
                it = now.insert(std::upper_bound(now.begin(), now.end(), radio,
                                                 [](const RfKill::Radio& a, const RfKill::Radio& b) {
                                                     return a.index < b.index;
                                                 }),
                                radio);
            }
            // This applies to ADD too. The replay of existing entries at open repeats their known
            // blocks, so Publish finds no difference.
            it->softBlocked = event.soft != 0;
            it->hardBlocked = event.hard != 0;
            Publish(now);
        }
    }
}

void RfKillWatch::RunSimulated(int fd)
{
    const std::string dir = MachinePaths::Resolve("/sys/class/rfkill");
    // Remembers entries already watched so each gets one watch. Names that vanish stay in the set.
    std::set<std::string> watched;
    const auto watchEntries = [&] {
        for (const std::string& name : Entries(dir)) {
            if (watched.insert(name).second) {
                // A watch on each entry catches its soft or hard file being rewritten, in place or
                // by rename.
                inotify_add_watch(fd, (dir + "/" + name).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY);
            }
        }
    };
    watchEntries();
    // A change between reading the state at Start and arming the watches.
    std::vector<RfKill::Radio> now;
    RfKill::WifiRadios(now);
    Publish(now);
    // inotify records need this alignment. Their content is never parsed, because any event leads
    // to a full rescan.
    alignas(inotify_event) char buffer[4096];
    while (!stop_) {
        short events = 0;
        const int waited = WaitForInput(fd, wake_[0], stop_, events);
        if (waited < 0) {
            return;
        }
        if (waited == 0) {
            continue;
        }
        bool any = false;
        // Drains every queued record; the descriptor is nonblocking, so the loop ends once the
        // queue is empty.
        while (read(fd, buffer, sizeof buffer) > 0) {
            any = true;
        }
        if (any) {
            // Adds watches for entries created since the last pass, then rereads all blocks. If
            // WifiRadios fails, now is empty and every known radio is reported as removed.
            watchEntries();
            RfKill::WifiRadios(now);
            Publish(now);
        }
    }
}

}  // namespace platform
