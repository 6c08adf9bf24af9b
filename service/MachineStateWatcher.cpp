/*
 * Polls sysfs and the clocks on one worker thread and turns each change into a ServiceEventQueue
 * post: power source, display state, resumes detected from slept time, and the refresh and notice
 * ticks. Start creates the thread once. Stop sets stopping_, wakes the wait and joins, and a
 * stopped watcher never restarts. mutex_ guards stopping_ and sleepSignal_, which UseSleepSignal
 * may change while Run is polling.
 */
#include "service/MachineStateWatcher.h"

#include "foundation/Logger.h"
#include "platform/MachinePaths.h"

#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <vector>

using platform::MachinePaths;

namespace {

constexpr std::chrono::milliseconds kResumeJump{3000};

// Yields the first whitespace-separated word of the file, or nullopt when the file cannot be
// opened or holds no word.
std::optional<std::string> ReadWord(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    if (!(in >> word)) {
        return std::nullopt;
    }
    return word;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                out.push_back(dir + "/" + name);
            }
        }
        closedir(d);
    }
    return out;
}

// Time the machine spent asleep so far: boot time counts it, monotonic time does not.
std::chrono::milliseconds SleptSoFar()
{
    timespec boot {};
    timespec mono {};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const long long ms = (boot.tv_sec - mono.tv_sec) * 1000LL + (boot.tv_nsec - mono.tv_nsec) / 1000000LL;
    return std::chrono::milliseconds(ms);
}

}  // namespace

MachineStateWatcher::MachineStateWatcher(ServiceEventQueue& events, Periods periods)
    : events_(events), periods_(periods)
{
}

MachineStateWatcher::~MachineStateWatcher() { Stop(); }

std::optional<bool> MachineStateWatcher::ReadAcPower()
{
    std::optional<bool> ac;
    for (const std::string& supply : Entries(MachinePaths::Resolve("/sys/class/power_supply"))) {
        const auto type = ReadWord(supply + "/type");
        // A supply without a type file counts as line power only when it has no capacity file.
        const bool linePower = type ? (*type == "Mains" || *type == "USB") : !Exists(supply + "/capacity");
        if (!linePower) {
            continue;
        }
        if (const auto online = ReadWord(supply + "/online")) {
            // Any line supply that is online makes the result true. A readable one that is offline
            // makes it false only if no other supply was online. Supplies without an online file
            // leave the result untouched.
            ac = ac.value_or(false) || *online == "1";
        }
    }
    return ac;
}

std::optional<bool> MachineStateWatcher::ReadDisplayOn()
{
    std::optional<bool> on;
    for (const std::string& connector : Entries(MachinePaths::Resolve("/sys/class/drm"))) {
        if (ReadWord(connector + "/status") != std::optional<std::string>("connected")) {
            continue;
        }
        if (const auto dpms = ReadWord(connector + "/dpms")) {
            on = on.value_or(false) || *dpms == "On";
        }
    }
    return on;
}

void MachineStateWatcher::Start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!worker_.joinable() && !stopping_) {
        worker_ = std::thread([this] { Run(); });
    }
}

void MachineStateWatcher::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void MachineStateWatcher::UseSleepSignal(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sleepSignal_ = on;
}

void MachineStateWatcher::Run()
{
    using Clock = std::chrono::steady_clock;
    std::optional<bool> ac = ReadAcPower();
    std::optional<bool> display = ReadDisplayOn();
    auto slept = SleptSoFar();
    auto nextRefresh = Clock::now() + periods_.refresh;
    auto nextNotice = Clock::now() + periods_.notice;
    LogInfo(std::wstring(L"NorvaneSystemSupportService power source: ") +
            (ac ? (*ac ? L"AC" : L"battery") : L"unknown") + L", display: " +
            (display ? (*display ? L"on" : L"off") : L"unknown"));

    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns true as soon as stopping_ is set, which ends the loop; otherwise it times
    // out once per poll period.
    while (!changed_.wait_for(lock, periods_.poll, [this] { return stopping_; })) {
        const bool sleepSignal = sleepSignal_;
        // The sysfs reads and the posts run unlocked, so Stop and UseSleepSignal are never held up
        // by a slow file.
        lock.unlock();

        const std::optional<bool> nowAc = ReadAcPower();
        if (nowAc && nowAc != ac) {
            events_.Post(ServiceEventQueue::Kind::ACDCChange, *nowAc);
        }
        // An unreadable reading keeps the last known value, so a supply that vanishes and comes
        // back unchanged posts nothing.
        if (nowAc) {
            ac = nowAc;
        }
        const std::optional<bool> nowDisplay = ReadDisplayOn();
        if (nowDisplay && nowDisplay != display) {
            events_.Post(ServiceEventQueue::Kind::Monitor, *nowDisplay);
        }
        if (nowDisplay) {
            display = nowDisplay;
        }
        const auto nowSlept = SleptSoFar();
        // Example: after a 40 s sleep, slept goes from 12000 ms to 52000 ms over one poll. The
        // jump of 40000 is at least 3000, so Resume and Refresh are posted unless logind reports
        // sleeps.
        if (nowSlept - slept >= kResumeJump && !sleepSignal) {
            events_.Post(ServiceEventQueue::Kind::Resume);
            events_.Post(ServiceEventQueue::Kind::Refresh);
        }
        // Updated even while the sleep signal is in use, so turning the signal off later does not
        // report sleeps already past.
        slept = nowSlept;
        const auto now = Clock::now();
        if (now >= nextRefresh) {
            events_.Post(ServiceEventQueue::Kind::Refresh);
            // Rescheduled from now rather than from the old deadline, so each tick can drift by up
            // to one poll period.
            nextRefresh = now + periods_.refresh;
        }
        if (now >= nextNotice) {
            events_.Post(ServiceEventQueue::Kind::Notice);
            nextNotice = now + periods_.notice;
        }
        lock.lock();
    }
}
