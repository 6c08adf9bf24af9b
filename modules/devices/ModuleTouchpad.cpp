/*
 * Decides whether the machine has a precision touchpad by matching HID input descriptions against
 * known touchpad names and requiring an ACPI device whose first compatible id is PNP0C50. Once per
 * service run it reads the Enabled value under the status key from the console user's hive, seeds
 * lastState_ with it and starts a registry watcher on that key. On each notification
 * OnTouchpadChanged rereads the value and acts only when it differs from lastState_. The
 * destructor stops the watcher, whose callback holds a raw pointer to this module.
 */
#include "modules/devices/ModuleTouchpad.h"

#include "foundation/FakeLogin.h"
#include "foundation/Logger.h"
#include "foundation/RegistryKey.h"
#include "messaging/EventHelper.h"
#include "platform/InputDeviceList.h"
#include "platform/RegistryStore.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <array>
#include <cctype>

using platform::RegistryStore;
using platform::SystemError;

namespace {

// Matched case-insensitively as substrings, so a longer description that contains one of these
// names still counts.
constexpr std::array<const char*, 4> kTouchpadNames = {
    "HID-compliant touch pad", "Norvane PTP Component Device", "ELAN PTP Filter Driver",
    "Norvane PTP Consulting Device"};

// Each char goes through unsigned char so bytes above 0x7F never reach std::toupper as negative
// values.
std::string Upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Returns false, leaving state untouched, when the value cannot be read or is not a DWORD.
bool ReadEnabled(const std::string& keyDir, uint32_t& state)
{
    RegistryStore::Value value;
    if (RegistryStore::GetValue(keyDir, ModuleTouchpad::kEnabledValue, value) != SystemError::kSuccess ||
        value.type != RegistryStore::ValueType::Dword) {
        return false;
    }
    state = value.number;
    return true;
}

}  // namespace

ModuleTouchpad::~ModuleTouchpad()
{
    if (watcher_) {
        watcher_->Stop();
    }
}

bool ModuleTouchpad::SupportTouchpad()
{
    bool hid = false;
    for (const auto& device : platform::InputDeviceList::HidInputs()) {
        for (const std::string& description : device.descriptions) {
            const std::string upper = Upper(description);
            // Once hid is true the || skips the search, but the loops still walk every device.
            hid = hid || std::any_of(kTouchpadNames.begin(), kTouchpadNames.end(),
                                     [&](const char* name) { return upper.find(Upper(name)) != std::string::npos; });
        }
    }
    bool acpi = false;
    for (const auto& device : platform::InputDeviceList::AcpiDevices()) {
        // Only the first compatible id is checked; a device with an empty list never matches.
        acpi = acpi || (!device.compatibleIds.empty() && device.compatibleIds.front().find("PNP0C50") != std::string::npos);
    }
    return hid && acpi;
}

void ModuleTouchpad::OnServiceStart()
{
    if (watcher_) {
        return;  // once per service run
    }
    if (!SupportTouchpad()) {
        LogDebug(L"ModuleTouchpad::OnServiceStart - SupportTouchpad Fail");
        return;
    }
    StartRegistryMonitor();
}

void ModuleTouchpad::StartRegistryMonitor()
{
    // The console user's hive when there is one; ours otherwise.
    RegistryKey user;
    user.SetRoot(RegistryKey::Root::CurrentUser, kStatusKey);
    // Chosen once, before the lambda, so the hive opened inside it does not depend on which of
    // FakeLogin::Action's two arguments runs; both are the same lambda.
    const uid_t hiveUser = user.HiveUser();

    std::string keyDir;
    bool keyFound = false;
    auto action = [&] {
        std::string hiveDir;
        // Opening the hive root first lets a missing hive fail before the subkey is tried; either
        // failure clears keyDir and logs.
        uint32_t err = RegistryStore::OpenKey(platform::RegistryHive::CurrentUser, hiveUser, L"", hiveDir);
        if (err == SystemError::kSuccess) {
            err = RegistryStore::OpenKey(platform::RegistryHive::CurrentUser, hiveUser, kStatusKey, keyDir);
        }
        if (err != SystemError::kSuccess) {
            keyDir.clear();
            LogErrorErr(L"ModuleTouchpad::StartRegistryMonitor - RegOpenCurrentUser", err);
            return;
        }
        uint32_t state = 0;
        // A missing or non-DWORD Enabled value leaves keyFound false, so no watcher is started.
        if (!ReadEnabled(keyDir, state)) {
            return;
        }
        // Seeding lastState_ here means the first notification reports only a real change, not the
        // value already present.
        lastState_.store(state);
        keyFound = true;
    };
    FakeLogin::Action(action, action);

    // keyDir and keyFound are captured by reference, so they hold what the lambda left there.
    if (keyFound && !keyDir.empty()) {
        watcher_ = std::make_unique<DelegatedRegistryEvent>();
        // The module is passed as context and cast back in OnTouchpadChanged, so it must outlive
        // the watcher.
        watcher_->Start(&ModuleTouchpad::OnTouchpadChanged, keyDir, this);
        return;
    }
    LogError(L"ModuleTouchpad::StartRegistryMonitor - bHkeyFind = false");
}

bool ModuleTouchpad::OnTouchpadChanged(void* context, const std::string& keyDir)
{
    auto* self = static_cast<ModuleTouchpad*>(context);
    uint32_t state = 0;
    // Example: lastState_ 1 and Enabled still 1 means nothing is shown; a read failure is ignored
    // the same way.
    if (!ReadEnabled(keyDir, state) || state == self->lastState_.load()) {
        return true;
    }
    // The quick menu is closed before the on-screen display appears.
    EventHelper::Instance().QuickMenuUpdate(L"Close", L"");
    EventHelper::Instance().ShowOSD(state != 0 ? L"OSD_TOUCHPAD_ON" : L"OSD_TOUCHPAD_OFF");
    // Recorded so a repeated notification carrying the same value shows nothing.
    self->lastState_.store(state);
    return true;
}
