/*
 * Connects one Bluetooth pen and turns its gestures into key presses. Three threads meet here. The
 * mailbox answers state and battery at once from the atomics state_ and battery_ and queues the
 * other requests. The bus watch queues Changed or Gesture jobs, reading gesturePath_ under mutex_.
 * Run serves the queue on the calling thread and alone does the Bluetooth work. Refresh re-reads
 * the stack for the pen, its adapter and its gesture characteristic; Connect pairs, connects and
 * subscribes; OnGesture finds the front application's action in the settings and presses its key.
 */
#include "sim/penmotion/PenCompanion.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/devices/PenActionTable.h"
#include "platform/ForegroundApp.h"
#include "platform/PenService.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"
#include "sim/penmotion/KeyPresser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

namespace {

constexpr int kPenMotionType = 28;
constexpr uint32_t kMsgGetConnect = 1225;
constexpr uint32_t kMsgBatteryLevel = 1226;
constexpr uint32_t kMsgReset = 1227;
constexpr uint32_t kMsgIn = 1228;
constexpr uint32_t kMsgOut = 1229;
constexpr uint32_t kMsgUnpair = 1230;
constexpr uint32_t kMsgClose = 0x0010;

// Window classes (compared without regard to case) of the applications with settings of their own.
struct AppClass {
    const char* windowClass;
    const wchar_t* key;
};
// Entries are lower case because AppKeyOfClass lowers the class before comparing; several classes
// can share one key.
constexpr std::array<AppClass, 9> kAppClasses = {{
    {"libreoffice-impress", L"POWERPOINT"},
    {"org.libreoffice.impress", L"POWERPOINT"},
    {"gnome-sound-recorder", L"NORVANEAPPS.RECORDER"},
    {"org.gnome.soundrecorder", L"NORVANEAPPS.RECORDER"},
    {"eog", L"MICROSOFT.WINDOWS.PHOTOS"},
    {"org.gnome.eog", L"MICROSOFT.WINDOWS.PHOTOS"},
    {"shotwell", L"NORVANEAPPS.PHOTOALBUM"},
    {"org.gnome.shotwell", L"NORVANEAPPS.PHOTOALBUM"},
    {"millie", L"MILLIE"},
}};

std::string Lower(std::string text)
{
    // tolower gets each byte as unsigned char, so bytes above 127 never reach it as negative
    // values; only single-byte letters change.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool Offers(const platform::BluezClient::Device& device)
{
    // Exact string match of the pen service UUID among the device's UUIDs.
    return std::find(device.uuids.begin(), device.uuids.end(), platform::PenService::kServiceUuid) !=
           device.uuids.end();
}

}  // namespace

std::wstring PenCompanion::AppKeyOfClass(const std::string& windowClass)
{
    // Example: "Org.Gnome.EOG" lowers to "org.gnome.eog" and gives the photos key; an unlisted
    // class gives kGlobalApp.
    const std::string lower = Lower(windowClass);
    for (const AppClass& app : kAppClasses) {
        if (lower == app.windowClass) {
            return app.key;
        }
    }
    return std::wstring(PenActionTable::kGlobalApp);
}

void PenCompanion::Report(const std::wstring& key, const std::wstring& value)
{
    EventHelper::Instance().CustomData(kPenMotionType, key, value);
}

void PenCompanion::SetState(int state, const std::wstring& notice)
{
    // state_ is stored before the notice goes out, so a 1225 question after the notice sees the
    // new state.
    state_.store(state);
    Report(L"STYLO_CONNECTION", notice);
}

bool PenCompanion::OnLetter(const platform::WindowMailbox::Letter& letter)
{
    using Verb = platform::WindowMailbox::Verb;
    if (letter.verb != Verb::Post && letter.verb != Verb::Send) {
        return false;
    }
    // 1225 and 1226 are answered here from the atomics, written through result only when the
    // letter carries one; the rest only queue jobs. 1228 and 1229 both queue Connect, which does
    // nothing when already connected or unwanted.
    switch (letter.message) {
    case kMsgGetConnect:
        if (letter.result != nullptr) {
            *letter.result = state_.load();
        }
        return true;
    case kMsgBatteryLevel:
        if (letter.result != nullptr) {
            *letter.result = battery_.load();
        }
        return true;
    case kMsgReset: Post(Job::Reset); return true;
    case kMsgIn:
    case kMsgOut: Post(Job::Connect); return true;
    case kMsgUnpair: Post(Job::Unpair); return true;
    case kMsgClose:
        // Gone for the finders before the answer, as a window destroyed by WM_CLOSE.
        mailbox_.Withdraw();
        Post(Job::Close);
        return true;
    default: return false;
    }
}

void PenCompanion::Post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(job);
    }
    wake_.notify_all();
}

// What the stack shows now: our pen, its adapter, its gesture characteristic.
void PenCompanion::Refresh()
{
    platform::BluezClient::Objects objects;
    if (bluez_.Read(objects) != platform::SystemError::kSuccess) {
        return;
    }
    // Cleared on each read, so a pen that left the stack leaves device_, adapter_ and
    // characteristic_ empty.
    device_.clear();
    adapter_.clear();
    characteristic_.clear();
    bool connected = false;
    int battery = -1;
    for (const auto& device : objects.devices) {
        // The first device offering the pen service is taken.
        if (Offers(device)) {
            device_ = device.path;
            adapter_ = device.adapter;
            connected = device.connected;
            battery = device.battery;
            break;
        }
    }
    for (const auto& c : objects.characteristics) {
        if (!device_.empty() && c.device == device_ && c.uuid == platform::PenService::kGestureUuid) {
            characteristic_ = c.path;
            // The characteristic's cached value updates lastGesture_, which a Gesture job then
            // acts on.
            if (!c.value.empty()) {
                lastGesture_ = c.value[0];
            }
        }
    }
    {
        // OnStackChange compares against gesturePath_ on the watch thread, hence the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        gesturePath_ = characteristic_;
    }
    // Only a connected state drops to 0 here; a connecting state 2 is left to Connect.
    if (state_.load() == 1 && !connected) {
        SetState(0, L"CONNECTION_DISCONNECTED");
    }
    // Example: battery_ is 80 and the stack shows 75, so 75 is stored and, when connected, "75" is
    // reported; a reading of -1 is ignored.
    if (connected && battery >= 0 && battery != battery_.load()) {
        battery_.store(battery);
        if (state_.load() == 1) {
            Report(L"STYLO_BATTNOTI", std::to_wstring(battery));
        }
    }
}

void PenCompanion::OnStackChange(const platform::BluezClient::Change& change)
{
    // Runs on the watch thread; only a PropertiesChanged of a GattCharacteristic1's Value on the
    // current gesture path counts as a gesture, and everything else as Changed.
    const bool value = change.member == "PropertiesChanged" && change.interface == "org.bluez.GattCharacteristic1" &&
                       std::find(change.properties.begin(), change.properties.end(), "Value") != change.properties.end();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every notification counts, the same gesture twice as well: the value is an event, not a state.
        jobs_.push_back(value && !gesturePath_.empty() && change.path == gesturePath_ ? Job::Gesture : Job::Changed);
    }
    wake_.notify_all();
}

void PenCompanion::Connect()
{
    // Skips when unwanted, as after Unpair, or when already connected.
    if (!wantConnected_ || state_.load() == 1) {
        return;
    }
    Refresh();
    if (device_.empty()) {
        return;  // not within reach yet: the stack's signals or the retry bring us back
    }
    // State 2 and CONNECTION_STARTED go out before the blocking bus calls, so 1225 answers
    // "connecting" meanwhile.
    state_.store(2);
    Report(L"STYLO_CONNECTION", L"CONNECTION_STARTED");
    uint32_t err = bluez_.Pair(device_);
    // A pen the stack already has paired counts as paired.
    if (err == platform::SystemError::kAlreadyExists) {
        err = platform::SystemError::kSuccess;
    }
    if (err == platform::SystemError::kSuccess) {
        bluez_.SetTrusted(device_, true);
        err = bluez_.Connect(device_);
    }
    if (err == platform::SystemError::kSuccess) {
        // Re-read after connecting to get the gesture characteristic's path; without one the
        // connection fails with kNotFound.
        Refresh();
        err = characteristic_.empty() ? platform::SystemError::kNotFound : bluez_.StartNotify(characteristic_);
    }
    // Any failing step sets state 0 with CONNECTION_FAILED; with wantConnected_ still set, the
    // retry in Run tries again.
    if (err != platform::SystemError::kSuccess) {
        LogErrorErr(L"NorvanePenMotion::Connect - the pen did not connect", err);
        SetState(0, L"CONNECTION_FAILED");
        return;
    }
    std::vector<uint8_t> value;
    // Seeds lastGesture_ with the current value; an unreadable or empty value leaves it unchanged.
    if (bluez_.ReadValue(characteristic_, value) == platform::SystemError::kSuccess && !value.empty()) {
        lastGesture_ = value[0];
    }
    // The battery first: the module asks for it as soon as it hears of the connection.
    platform::BluezClient::Objects objects;
    if (bluez_.Read(objects) == platform::SystemError::kSuccess) {
        for (const auto& device : objects.devices) {
            if (device.path == device_) {
                battery_.store(device.battery);
            }
        }
    }
    SetState(1, L"CONNECTION_CONNECTED");
}

void PenCompanion::Forget()
{
    // Disconnect and removal results are ignored, and removal needs the adapter. The notice goes
    // out only when the state was not already 0, and the battery becomes unknown.
    Refresh();
    if (!device_.empty()) {
        bluez_.Disconnect(device_);
        if (!adapter_.empty()) {
            bluez_.RemoveDevice(adapter_, device_);
        }
    }
    if (state_.load() != 0) {
        SetState(0, L"CONNECTION_DISCONNECTED");
    }
    battery_.store(-1);
}

void PenCompanion::OnGesture(int code)
{
    // code is 1-based, so 3 picks kGestures[2]; 0 and codes past the table are dropped.
    if (code < 1 || code > static_cast<int>(PenActionTable::kGestures.size())) {
        return;
    }
    const std::wstring gesture(PenActionTable::kGestures[static_cast<size_t>(code - 1)]);
    platform::ForegroundApp::Info front;
    platform::ForegroundApp::Get(front);
    std::wstring app = AppKeyOfClass(front.windowClass);
    std::wstring useApp;
    // Application settings apply only when section PenMotion_<app> has UseApp exactly "1";
    // otherwise the global section is used.
    if (app != PenActionTable::kGlobalApp &&
        (SettingsDataBase::Get(L"PenMotion_" + app, L"UseApp", useApp) != platform::SystemError::kSuccess ||
         useApp != L"1")) {
        app = PenActionTable::kGlobalApp;
    }
    std::wstring stored;
    SettingsDataBase::Get(L"PenMotion_" + app, gesture, stored);
    const int action = EventHelper::TextToInt(stored);
    const PenAction* entry = PenActionTable::Find(action);
    LogDebug(L"NorvanePenMotion::OnGesture " + gesture + L" - " + app + L" - " + std::to_wstring(action));
    // Actions without an entry or a key press nothing.
    if (entry == nullptr || entry->key == nullptr) {
        return;
    }
    std::string error;
    if (!KeyPresser::Press(entry->key, entry->shift, entry->control, error)) {
        LogError(L"NorvanePenMotion::OnGesture - " + platform::StringConv::Utf8ToWide(error));
    }
}

int PenCompanion::Run(const std::wstring& argument, const volatile int& stop)
{
    LogDebug(L"NorvanePenMotion start " + argument);
    // Any failure to open the mailbox ends with exit code 1.
    if (int err = mailbox_.Open(kClass, kTitle, [this](const auto& letter) { return OnLetter(letter); }); err != 0) {
        LogError(L"NorvanePenMotion - another companion runs already");
        return 1;
    }
    bluez_.Watch([this](const platform::BluezClient::Change& change) { OnStackChange(change); });
    // The first job tries to connect at once.
    Post(Job::Connect);
    bool running = true;
    while (running && !stop) {
        Job job = Job::Connect;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Not connected: try again after a while even when the stack says nothing.
            if (!wake_.wait_for(lock, std::chrono::seconds(kRetrySeconds), [this] { return !jobs_.empty(); })) {
                // A timeout while connected, or with stop set, just loops; otherwise job stays
                // Connect, so an absent pen is tried every kRetrySeconds (2 seconds).
                if (state_.load() == 1 || stop) {
                    continue;
                }
            } else {
                job = jobs_.front();
                jobs_.pop_front();
            }
        }
        switch (job) {
        case Job::Connect: Connect(); break;
        case Job::Changed:
            Refresh();
            Connect();
            break;
        case Job::Gesture:
            // Refresh reads the notified value into lastGesture_, which is acted on only while
            // connected.
            Refresh();
            if (state_.load() == 1) {
                OnGesture(lastGesture_);
            }
            break;
        case Job::Unpair:
            // Clearing wantConnected_ stops retries and Changed jobs from reconnecting until
            // Reset.
            wantConnected_ = false;
            Forget();
            break;
        case Job::Reset:
            // Reset forgets the pen, then wants it again and connects anew.
            Forget();
            wantConnected_ = true;
            Connect();
            break;
        case Job::Close: running = false; break;
        }
    }
    bluez_.StopWatch();
    mailbox_.Close();
    LogDebug(L"NorvanePenMotion end");
    return 0;
}
