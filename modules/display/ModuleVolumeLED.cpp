/*
 * Keeps the mute LED in step with the default audio output. A watcher thread started by
 * OnServiceStart opens platform::AudioEndpoints, attaches to the default output and pumps its
 * notices, and opens again kReopenRounds rounds after the endpoints fail or go away. The notices
 * reach the module through static listeners that look it up in g_instance, and they end in
 * UpdateMute, which sends a state only when it changed unless forced. request_ carries idle,
 * reattach and stop from the notices and service calls to the watcher. The LED is set through
 * firmware function 0x79 when its probe answers, and through platform::MuteLed otherwise.
 */
#include "modules/display/ModuleVolumeLED.h"

#include "foundation/Logger.h"
#include "modules/framework/BMIHandler.h"
#include "platform/AudioEndpoints.h"
#include "platform/MuteLed.h"

#include <initializer_list>

namespace {

constexpr uint8_t kFunction = 0x79;
constexpr uint8_t kLed = 0x81;
// Opening the sound server again after it went away, in watcher rounds.
constexpr int kReopenRounds = 10;

// Set by the constructor. The destructor clears it only while it still points at this module, so a
// newer instance stays registered.
std::atomic<ModuleVolumeLED*> g_instance {nullptr};

// One 21-byte request of function 0x79 on a channel of its own; true when all 21 bytes came back.
bool Call(std::initializer_list<uint8_t> data, uint8_t (&buffer)[BMIHandler::kSize21])
{
    auto bmi = BMIHandler::Open();
    // Fill runs whether or not the channel opened, so buffer holds the request even when the call
    // is never made.
    BMIHandler::Fill(buffer, kFunction, data);
    return bmi->IsOpened() && bmi->CallFunc_21(buffer);
}

}  // namespace

ModuleVolumeLED::ModuleVolumeLED() { g_instance = this; }

ModuleVolumeLED::~ModuleVolumeLED()
{
    // Stops and joins any watcher before g_instance is cleared.
    OnServiceStop();
    ModuleVolumeLED* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

ModuleVolumeLED* ModuleVolumeLED::Instance() { return g_instance.load(); }

bool ModuleVolumeLED::FirmwareSupports()
{
    uint8_t buffer[BMIHandler::kSize21] = {};
    // The status byte does not count: the answer's DD CC does.
    return Call({0xBB, 0xAA}, buffer) && buffer[BMIHandler::kDataByte] == 0xDD &&
           buffer[BMIHandler::kDataByte + 1] == 0xCC;
}

// Either LED source is enough; the firmware probe is sent on every call.
bool ModuleVolumeLED::OnSupport() { return FirmwareSupports() || !platform::MuteLed::Find().empty(); }

void ModuleVolumeLED::OnSetOnOff(int onOff)
{
    // UpdateMute passes 0 for muted, so lit is true then; 1 turns the LED off.
    const bool lit = onOff != 1;
    // Once the firmware answers the probe, MuteLed is not used, even if the LED call then fails.
    if (FirmwareSupports()) {
        uint8_t buffer[BMIHandler::kSize21] = {};
        if (!Call({kLed, static_cast<uint8_t>(lit ? 1 : 0)}, buffer)) {
            LogError(L"ModuleVolumeLED::SetOnOff - the firmware did not answer");
        }
        return;
    }
    const std::string led = platform::MuteLed::Find();
    if (led.empty()) {
        LogError(L"ModuleVolumeLED::SetOnOff - no mute LED");
        return;
    }
    if (const uint32_t err = platform::MuteLed::Set(led, lit); err != 0) {
        LogErrorErr(L"ModuleVolumeLED::SetOnOff - the LED", err);
    }
}

// The check and the LED write happen under one lock, so two notices cannot leave the LED out of
// step with lastMuted_. Muted twice sends once; force sends again.
void ModuleVolumeLED::UpdateMute(bool muted, bool force)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!force && haveState_ && muted == lastMuted_) {
        return;
    }
    haveState_ = true;
    lastMuted_ = muted;
    LogInfo(std::wstring(L"ModuleVolumeLED::SetMute: ") + (muted ? L"1" : L"0"));
    OnSetOnOff(muted ? 0 : 1);
}

// Only a volume of exactly 0.0 counts as silent: 0.0 lights the LED, 0.01 does not.
void ModuleVolumeLED::OnVolumeNotify(bool mute, double volume) { UpdateMute(mute || volume == 0.0, false); }

void ModuleVolumeLED::OnDefaultDeviceChanged(const std::string& id)
{
    if (id.empty()) {
        return;
    }
    LogInfo(L"MMNotificationClientCallback::OnDefaultDeviceChanged");
    // Never over a stop.
    int idle = kIdle;
    request_.compare_exchange_strong(idle, kReattach);
}

// A failed attach returns false and leaves the last state and endpointId_ as they were. The
// watcher ignores the result and tries again only on the next reattach request or reopen.
bool ModuleVolumeLED::Attach(platform::AudioEndpoints& endpoints, bool force)
{
    platform::AudioEndpoints::Output out;
    if (const uint32_t err = endpoints.AttachDefault(out); err != 0) {
        LogErrorErr(L"ModuleVolumeLED::Attach - no default output", err);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        endpointId_ = out.id;
    }
    UpdateMute(out.mute || out.volume == 0.0, force);
    return true;
}

void ModuleVolumeLED::RunWatcher()
{
    auto endpoints = platform::AudioEndpoints::Create();
    platform::AudioEndpoints::Listener listener;
    listener.volumeChanged = [](const platform::AudioEndpoints::Output& out) {
        if (ModuleVolumeLED* self = Instance()) {
            self->OnVolumeNotify(out.mute, out.volume);
        }
    };
    listener.defaultChanged = [](const std::string& id) {
        if (ModuleVolumeLED* self = Instance()) {
            self->OnDefaultDeviceChanged(id);
        }
    };
    // open: the endpoints are open. wait: rounds to sleep before the next Open. lastError: the
    // last logged failure, 0 after a success.
    bool open = false;
    bool first = true;
    int wait = 0;
    uint32_t lastError = 0;
    // Each round sleeps kRoundMs or pumps for kRoundMs before this check, so a stop is seen at the
    // next round.
    while (request_.load() != kStop) {
        if (!open) {
            if (wait > 0) {
                --wait;
                std::this_thread::sleep_for(std::chrono::milliseconds(kRoundMs));
                continue;
            }
            if (const uint32_t err = endpoints->Open(listener); err != 0) {
                // Said once per kind of failure, not every second.
                if (err != lastError) {
                    LogErrorErr(L"ModuleVolumeLED::Watcher - no audio endpoints", err);
                    lastError = err;
                }
                wait = kReopenRounds;
                continue;
            }
            lastError = 0;
            open = true;
            // A reattach asked for while the endpoints were closed is dropped, since the Attach
            // below covers it; a stop is left in place.
            int pending = kReattach;
            request_.compare_exchange_strong(pending, kIdle);
            // The first state is always sent; after a reconnection only a change.
            Attach(*endpoints, first);
            first = false;
        }
        // After a loss the endpoints are closed and Open is retried after kReopenRounds rounds, 10
        // × 100 ms.
        if (!endpoints->Pump(kRoundMs)) {
            LogError(L"ModuleVolumeLED::Watcher - the audio endpoints went away");
            endpoints->Close();
            open = false;
            wait = kReopenRounds;
            continue;
        }
        // Only a reattach is cleared, so a stop set meanwhile still ends the loop.
        int reattach = kReattach;
        if (request_.compare_exchange_strong(reattach, kIdle)) {
            Attach(*endpoints, false);
        }
    }
    endpoints->Close();
}

void ModuleVolumeLED::OnServiceStart()
{
    if (!Support()) {
        return;
    }
    std::lock_guard<std::mutex> lock(watcherMutex_);
    if (watcher_.joinable()) {
        return;  // one watcher per module
    }
    // request_ stays kStop after a stop and the loop would end at once, so it is reset under
    // watcherMutex_ before the thread starts.
    request_ = kIdle;
    watcher_ = std::thread([this] { RunWatcher(); });
}

void ModuleVolumeLED::OnServiceResume()
{
    // Only a running watcher is asked to reattach, and never over a stop. The attach is not
    // forced, so the LED changes only if the state differs.
    if (!IsWatching()) {
        return;
    }
    int idle = kIdle;
    request_.compare_exchange_strong(idle, kReattach);
}

void ModuleVolumeLED::OnServiceStop()
{
    std::lock_guard<std::mutex> lock(watcherMutex_);
    // Set before the join so the loop sees it. It stays set afterwards, which keeps later notices
    // from turning it into reattach until the next start.
    request_ = kStop;
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

bool ModuleVolumeLED::IsWatching() const
{
    std::lock_guard<std::mutex> lock(watcherMutex_);
    // Both checks are needed: after OnServiceStop joins, the thread is not joinable and request_
    // stays kStop.
    return watcher_.joinable() && request_.load() != kStop;
}
