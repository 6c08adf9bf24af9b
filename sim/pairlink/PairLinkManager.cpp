/*
 * Runs the earphones companion with one worker: mailbox letters and bus signals only queue jobs in
 * jobs_ under mutex_ and wake wake_, while Run takes them one by one and does all the Bluetooth
 * work itself. Refresh rebuilds earphones_ from the stack, keyed by object path, with known paths
 * keeping their index. WriteList then mirrors the paired ones to the list file, and each new
 * unpaired pair is offered once. ConnectIndex shows a transient status in the file while it pairs,
 * calls SetTrusted and connects or disconnects, then refreshes. A closing message or loss of the
 * bus withdraws the mailbox and queues Close.
 */
#include "sim/pairlink/PairLinkManager.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/network/ModuleEasyConnect.h"
#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <json/json.h>

#include <cerrno>

using platform::SystemError;

namespace {

constexpr int kEasyConnectType = 37;
constexpr uint32_t kMsgTrayOn = 1325;
constexpr uint32_t kMsgTrayOff = 1326;
constexpr uint32_t kMsgConnect = 1327;
constexpr uint32_t kMsgDisconnect = 1328;
constexpr uint32_t kMsgSyncOn = 1331;
constexpr uint32_t kMsgSyncOff = 1332;
constexpr uint32_t kMsgRegisterFailed = 1333;
constexpr uint32_t kMsgClose = 0x0010;

// Earphones are recognised by the shown name (alias first, else the name) or, failing that, by the
// hardware id taken from the modalias; an empty id never matches.
bool IsEarphones(const platform::BluezClient::Device& device)
{
    const std::string& name = !device.alias.empty() ? device.alias : device.name;
    if (ModuleEasyConnect::IsEarletsName(platform::StringConv::Utf8ToWide(name))) {
        return true;
    }
    const std::string id = platform::BluezClient::HardwareId(device.modalias);
    return !id.empty() && ModuleEasyConnect::IsEarletsHardwareId(platform::StringConv::Utf8ToWide(id));
}

}  // namespace

// Cuts to kMaxNameInId wide characters first, then replaces '$' (the id's field separator), ':',
// C0 controls, DEL and the Unicode line and paragraph separators with '_'; for example "Ear$1:x"
// becomes "Ear_1_x".
std::wstring PairLinkManager::NameForId(const std::wstring& name)
{
    std::wstring out = name.substr(0, kMaxNameInId);
    for (wchar_t& c : out) {
        if (c == L'$' || c == L':' || c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
            c = L'_';
        }
    }
    return out;
}

// Empty when the user runtime directory cannot be had; WriteList turns that into kPathNotFound.
std::string PairLinkManager::ListPath()
{
    const std::string dir = platform::MachinePaths::EnsureUserRuntimeDir();
    return dir.empty() ? std::string() : dir + "/" + kListFile;
}

// Runs on the mailbox's side, so it only logs or queues; connect and disconnect carry the
// earphones' index in wParam. Verbs other than post and send, and unknown messages, return false
// and stay unhandled.
bool PairLinkManager::OnLetter(const platform::WindowMailbox::Letter& letter)
{
    using Verb = platform::WindowMailbox::Verb;
    if (letter.verb != Verb::Post && letter.verb != Verb::Send) {
        return false;
    }
    switch (letter.message) {
    case kMsgTrayOn: LogDebug(L"PairLinkManager tray on"); return true;
    case kMsgTrayOff: LogDebug(L"PairLinkManager tray off"); return true;
    case kMsgConnect: Post({Kind::Connect, letter.wParam}); return true;
    case kMsgDisconnect: Post({Kind::Disconnect, letter.wParam}); return true;
    case kMsgSyncOn: LogDebug(L"PairLinkManager sync on " + std::to_wstring(letter.wParam)); return true;
    case kMsgSyncOff: LogDebug(L"PairLinkManager sync off " + std::to_wstring(letter.wParam)); return true;
    case kMsgRegisterFailed:
        LogDebug(L"PairLinkManager background task failed " + std::to_wstring(letter.wParam));
        return true;
    case kMsgClose:
        // Gone for the finders before the answer, as a window destroyed by WM_CLOSE.
        mailbox_.Withdraw();
        Post({Kind::Close, 0});
        return true;
    default: return false;
    }
}

// Called from the mailbox and the bus watch; the push happens under the lock and the notify after
// releasing it.
void PairLinkManager::Post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(job);
    }
    wake_.notify_all();
}

// Linear search by index; null when no earphones carry it, for example after they left the stack.
PairLinkManager::Earphones* PairLinkManager::ByIndex(int64_t index)
{
    for (auto& [path, e] : earphones_) {
        if (e.index == index) {
            return &e;
        }
    }
    return nullptr;
}

void PairLinkManager::Refresh()
{
    platform::BluezClient::Objects objects;
    // A failed read keeps earphones_ and the list file as they were.
    if (bluez_.Read(objects) != SystemError::kSuccess) {
        return;
    }
    // Discovery uses the first adapter; with none, adapter_ is empty and Discover does nothing.
    adapter_ = objects.adapters.empty() ? std::string() : objects.adapters.front().path;
    std::map<std::string, Earphones> now;
    for (const auto& device : objects.devices) {
        if (!IsEarphones(device)) {
            continue;
        }
        Earphones e;
        // Known paths keep their index and transient status; a new path, or one that vanished and
        // came back, takes the next index, so after 0 and 1 a third pair gets 2.
        const auto known = earphones_.find(device.path);
        if (known != earphones_.end()) {
            e = known->second;
        } else {
            e.index = nextIndex_++;
        }
        e.path = device.path;
        e.name = !device.alias.empty() ? device.alias : device.name;
        e.paired = device.paired;
        e.connected = device.connected;
        now[device.path] = e;
    }
    // Replacing the whole map drops earphones no longer in the stack.
    earphones_ = std::move(now);
    WriteList();
    // Unpaired earphones nearby: offer them once.
    for (const auto& [path, e] : earphones_) {
        // toasted_ is checked last, so paired or busy earphones are not marked and can be offered
        // later once unpaired and idle; a path is offered at most once per run, even if it leaves
        // and returns.
        if (e.paired || !e.transient.empty() || !toasted_.insert(path).second) {
            continue;
        }
        // Example: index 4 and name "Ear:x" give TOAST_EARLETS_CONN_4$ followed by kFoundKey, '$'
        // and "Ear_x".
        const std::wstring id = L"TOAST_EARLETS_CONN_" + std::to_wstring(e.index) + L"$" + kFoundKey + L"$" +
                                NameForId(platform::StringConv::Utf8ToWide(e.name));
        LogDebug(L"PairLinkManager offers " + id);
        EventHelper::Instance().CustomData(kEasyConnectType, id, L"");
    }
}

void PairLinkManager::WriteList()
{
    Json::Value list(Json::arrayValue);
    for (const auto& [path, e] : earphones_) {
        // Only paired earphones or those in a transient state get a row; Status shows the
        // transient word first, else Connected or Paired.
        if (!e.paired && e.transient.empty()) {
            continue;
        }
        Json::Value row;
        row["Index"] = e.index;
        row["DeviceName"] = e.name;
        row["Status"] = SerializeUtil::ToUtf8(!e.transient.empty() ? e.transient
                                                                   : (e.connected ? L"Connected" : L"Paired"));
        list.append(row);
    }
    const std::string text = SerializeUtil::ToUtf8(SerializeUtil::ToText(list));
    // Unchanged text means no write and no event, so repeated refreshes stay quiet.
    if (text == written_) {
        return;
    }
    const std::string path = ListPath();
    const uint32_t err =
        path.empty() ? SystemError::kPathNotFound
                     : platform::AtomicFile::Replace(path, std::vector<uint8_t>(text.begin(), text.end()), 0600);
    // written_ keeps its old value on failure, so the next call tries the same text again.
    if (err != SystemError::kSuccess) {
        LogErrorErr(L"PairLinkManager::WriteList - cannot write the list", err);
        return;
    }
    written_ = text;
    // The module hears of a change only after the new file is in place.
    EventHelper::Instance().CustomData(kEasyConnectType, L"EVENT_DEVICE_CHANGE", L"");
}

void PairLinkManager::ConnectIndex(int64_t index, bool connect)
{
    // Refreshes first so the index maps to current earphones; an unknown index is logged and
    // dropped.
    Refresh();
    Earphones* e = ByIndex(index);
    if (e == nullptr) {
        LogError(L"PairLinkManager - no earphones of index " + std::to_wstring(index));
        return;
    }
    LogDebug(std::wstring(L"PairLinkManager ") + (connect ? L"connect " : L"disconnect ") + std::to_wstring(index));
    const std::string path = e->path;
    // The transient word reaches the file before the blocking bus calls, so readers see Connecting
    // or Disconnecting meanwhile.
    e->transient = connect ? L"Connecting" : L"Disconnecting";
    WriteList();
    uint32_t err = SystemError::kSuccess;
    if (connect) {
        if (!e->paired) {
            err = bluez_.Pair(path);
            // Earphones the stack already has paired count as paired.
            if (err == SystemError::kAlreadyExists) {
                err = SystemError::kSuccess;
            }
        }
        if (err == SystemError::kSuccess) {
            // SetTrusted comes before connecting; its result is not checked.
            bluez_.SetTrusted(path, true);
            err = bluez_.Connect(path);
        }
    } else {
        err = bluez_.Disconnect(path);
    }
    if (err != SystemError::kSuccess) {
        LogErrorErr(std::wstring(L"PairLinkManager - ") + (connect ? L"connect" : L"disconnect") + L" failed", err);
    }
    // Looked up again by index rather than through e, and cleared whether the request failed or
    // not.
    if (Earphones* again = ByIndex(index)) {
        again->transient.clear();
    }
    // The final refresh writes the stack's new paired and connected flags to the list.
    Refresh();
}

void PairLinkManager::Discover(bool start)
{
    // Needs an adapter found by Refresh; failures are only debug-logged.
    if (adapter_.empty()) {
        return;
    }
    const uint32_t err = start ? bluez_.StartDiscovery(adapter_) : bluez_.StopDiscovery(adapter_);
    if (err != SystemError::kSuccess) {
        LogDebugErr(std::wstring(L"PairLinkManager - discovery ") + (start ? L"start" : L"stop"), err);
    }
}

int PairLinkManager::Run(const std::wstring& argument, const volatile int& stop)
{
    // Open fails with EADDRINUSE when another companion holds the mailbox; any failure ends with
    // exit code 1. argument only shapes the log line.
    if (const int err = mailbox_.Open(kClass, kTitle, [this](const auto& letter) { return OnLetter(letter); });
        err != 0) {
        LogError(err == EADDRINUSE ? L"PairLinkManager - another companion runs already"
                                   : L"PairLinkManager - cannot open its mailbox");
        return 1;
    }
    LogDebug(L"PairLinkManager start " + argument + (argument == L"TRAY_OFF" ? L"" : L" (tray on)"));
    // The machine's bus gone (the simulated machine stopped): nothing is left to manage.
    bluez_.Watch([this](const platform::BluezClient::Change&) { Post({Kind::Changed, 0}); },
                 [this](const std::string&) {
                     LogInfo(L"PairLinkManager - the system bus has gone");
                     mailbox_.Withdraw();
                     Post({Kind::Close, 0});
                 });
    Refresh();
    Discover(true);
    // Discovery runs for kDiscoveryTime (30 seconds) from the start, and jobs are served
    // meanwhile.
    const auto discoveryEnd = std::chrono::steady_clock::now() + kDiscoveryTime;
    bool discovering = true;
    bool running = true;
    while (running && !stop) {
        Job job {Kind::Changed, 0};
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // During discovery the wait runs to the fixed deadline; afterwards it wakes each
            // second, so a stop set by a signal is seen within about a second.
            const auto until = discovering ? discoveryEnd : std::chrono::steady_clock::now() + std::chrono::seconds(1);
            // False means a timeout with an empty queue; the lock is dropped before Discover's bus
            // call.
            if (!wake_.wait_until(lock, until, [this] { return !jobs_.empty(); })) {
                lock.unlock();
                if (discovering && std::chrono::steady_clock::now() >= discoveryEnd) {
                    discovering = false;
                    Discover(false);
                }
                continue;
            }
            job = jobs_.front();
            jobs_.pop_front();
        }
        // Jobs run outside the lock, so letters keep queueing while the bus is busy.
        switch (job.kind) {
        case Kind::Changed: Refresh(); break;
        case Kind::Connect: ConnectIndex(job.index, true); break;
        case Kind::Disconnect: ConnectIndex(job.index, false); break;
        case Kind::Close: running = false; break;
        }
    }
    // Discovery still on when the loop ends before the deadline, by Close or stop, is turned off.
    if (discovering) {
        Discover(false);
    }
    bluez_.StopWatch();
    mailbox_.Close();
    LogDebug(L"PairLinkManager end");
    return 0;
}
