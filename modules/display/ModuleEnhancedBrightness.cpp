/*
 * Turns picture-enhancement module values and custom-data keys into 256-byte firmware calls of
 * function 0x91, and turns the answers back. Each request carries the feature id at the data
 * offset, the sub-function at byte 21, the operation at byte 22 and a value at byte 23, and the
 * call writes its answer into the same buffer. IsFeatureSupported sends the support query and
 * caches all three answers under cacheMutex_ until ClearSupportCache empties the cache.
 * OnGetValue, OnSetValue and OnCustomData check that cache before they send anything.
 */
#include "modules/display/ModuleEnhancedBrightness.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/framework/BMIHandler.h"

#include <algorithm>
#include <array>
#include <cwctype>

namespace {

// {6C8D0057-B01A-44D5-ACEB-8A1A8C760457} in its in-memory byte order.
constexpr std::array<uint8_t, 16> kFeatureId = {0x57, 0x00, 0x8D, 0x6C, 0x1A, 0xB0, 0xD5, 0x44,
                                                0xAC, 0xEB, 0x8A, 0x1A, 0x8C, 0x76, 0x04, 0x57};
constexpr uint8_t kSubFunction = 0x50;

// Each value is written to byte 22 as it stands, so changing a number changes the byte the
// firmware receives.
enum Operation : uint8_t {
    kSupport = 0,
    kLowBrightnessGet = 1,
    kLowBrightnessSet = 2,
    kGetSetting = 3,
    kSelect = 4,
    kVideoHdrGet = 5,
    kVideoHdrSet = 6,
};

// Values of kSelect at byte 23: one request carries exactly one of them, so only one enhancement
// can be asked for at a time.
constexpr uint8_t kSelectOff = 0;
constexpr uint8_t kSelectVideoHdr = 1;
constexpr uint8_t kSelectOutdoor = 2;

// A substring test: "LowBrightness Set" matches both "LowBrightness" and "Set", and OnCustomData
// parses its keys this way.
bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// The support query: byte 25 low brightness, byte 27 video HDR and outdoor.
bool QuerySupport(bool& low, bool& hdr)
{
    // Built like a Request but with no value byte, and a failure is not logged here;
    // IsFeatureSupported logs it with the feature name.
    uint8_t request[BMIHandler::kSize256] = {};
    BMIHandler::Fill(request, sizeof(request), 0x91, {});
    std::copy(kFeatureId.begin(), kFeatureId.end(), request + BMIHandler::kDataByte);
    request[21] = kSubFunction;
    request[22] = kSupport;
    auto bmi = BMIHandler::Open();
    if (!bmi->IsOpened() || !bmi->CallFunc_256(request)) {
        return false;
    }
    // Any non-zero answer byte counts as supported.
    low = request[25] != 0;
    hdr = request[27] != 0;
    return true;
}

}  // namespace

// One buffer holds both the request and the answer. After a successful call, byte 23 is the
// firmware's reply, for example the low-brightness level for kLowBrightnessGet. If the channel
// does not open or the call fails, answer is left untouched.
bool ModuleEnhancedBrightness::Request(uint8_t operation, uint8_t value, uint8_t* answer)
{
    uint8_t request[BMIHandler::kSize256] = {};
    BMIHandler::Fill(request, sizeof(request), 0x91, {});
    std::copy(kFeatureId.begin(), kFeatureId.end(), request + BMIHandler::kDataByte);
    request[21] = kSubFunction;
    request[22] = operation;
    request[23] = value;
    auto bmi = BMIHandler::Open();
    if (!bmi->IsOpened() || !bmi->CallFunc_256(request)) {
        LogError(L"ModuleEnhancedBrightness - operation " + std::to_wstring(operation) + L" failed");
        return false;
    }
    if (answer != nullptr) {
        *answer = request[23];
    }
    return true;
}

// Any text that is not plain digits, such as "-1", " 7" or "", is refused whatever TextToInt makes
// of it. Nine digits at most keep the number inside int. "255" gives 255; "256" is refused by the
// range test.
bool ModuleEnhancedBrightness::ByteOf(const std::wstring& key, const std::wstring& text, uint8_t& byte)
{
    const bool digits = !text.empty() && text.size() <= 9 &&
                        std::all_of(text.begin(), text.end(), [](wchar_t c) { return std::iswdigit(c) != 0; });
    const int value = EventHelper::TextToInt(text);
    if (!digits || value < 0 || value > 255) {
        LogError(L"ModuleEnhancedBrightness " + key + L" - " + text + L" is no firmware byte (0 to 255), refused");
        return false;
    }
    byte = static_cast<uint8_t>(value);
    return true;
}

bool ModuleEnhancedBrightness::IsFeatureSupported(const std::wstring& name)
{
    if (name != L"LowBrightness" && name != L"VideoHDR" && name != L"Outdoor") {
        return false;
    }
    std::lock_guard<std::mutex> lock(cacheMutex_);
    auto it = cache_.find(name);
    if (it != cache_.end()) {
        return it->second;
    }
    // Asked under the lock: callers at once share one query rather than each sending one.
    bool low = false;
    bool hdr = false;
    if (!QuerySupport(low, hdr)) {
        LogError(L"ModuleEnhancedBrightness - the support query failed, " + name + L" not supported");
        return false;  // nothing cached: the next use asks again
    }
    // The support answer fills all three entries, and Outdoor takes the same byte as VideoHDR.
    cache_[L"LowBrightness"] = low;
    cache_[L"VideoHDR"] = hdr;
    cache_[L"Outdoor"] = hdr;
    return cache_[name];
}

// Called on app and service resume; the next IsFeatureSupported sends the support query again.
void ModuleEnhancedBrightness::ClearSupportCache()
{
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cache_.clear();
}

int ModuleEnhancedBrightness::OnGetValue()
{
    // With video HDR the firmware holds the value and a failed read gives -1. Without it the value
    // lives in the settings store, where a missing or empty entry reads as 0.
    if (IsFeatureSupported(L"VideoHDR")) {
        uint8_t value = 0;
        return Request(kVideoHdrGet, 0, &value) ? value : -1;
    }
    std::wstring text;
    if (SettingsDataBase::Get(kSection, kValueKey, text) != 0 || text.empty()) {
        return 0;
    }
    return EventHelper::TextToInt(text);
}

void ModuleEnhancedBrightness::OnSetValue(int value)
{
    // The range check comes before the support check, so 300 is refused even where it would only
    // be stored as text.
    if (value < 0 || value > 255) {
        LogError(L"ModuleEnhancedBrightness::OnSetValue - " + std::to_wstring(value) +
                 L" is no firmware byte (0 to 255), refused");
        RefuseValue(L"SetValue", value);
        return;
    }
    if (IsFeatureSupported(L"VideoHDR")) {
        // The result is not checked here; Request logs a failure itself.
        Request(kVideoHdrSet, static_cast<uint8_t>(value));
        return;
    }
    SettingsDataBase::Set(kSection, kValueKey, std::to_wstring(value));
}

// Keys are tried in this order, so a key naming both Outdoor and VideoHDR takes the Outdoor
// branch. For an unsupported feature the method returns with value as the caller passed it, and
// ModuleFlickerFree and ModuleOutdoorModePlus read that as not "1". "GetSetting" is sent with no
// support check.
void ModuleEnhancedBrightness::OnCustomData(std::wstring key, std::wstring& value)
{
    const wchar_t* const flag[2] = {L"0", L"1"};
    if (Contains(key, L"Outdoor") && (Contains(key, L"Support") || Contains(key, L"Set"))) {
        if (!IsFeatureSupported(L"Outdoor")) {
            return;
        }
        if (Contains(key, L"Support")) {
            value = flag[1];
        } else {
            // Any value other than "1", for example "0" or "", sends kSelectOff.
            Request(kSelect, value == L"1" ? kSelectOutdoor : kSelectOff);
        }
    } else if (Contains(key, L"VideoHDR") && (Contains(key, L"Support") || Contains(key, L"Set"))) {
        if (!IsFeatureSupported(L"VideoHDR")) {
            return;
        }
        if (Contains(key, L"Support")) {
            value = flag[1];
        } else {
            Request(kSelect, value == L"1" ? kSelectVideoHdr : kSelectOff);
        }
    } else if (Contains(key, L"LowBrightness") &&
               (Contains(key, L"Support") || Contains(key, L"Get") || Contains(key, L"Set"))) {
        if (!IsFeatureSupported(L"LowBrightness")) {
            return;
        }
        if (Contains(key, L"Support")) {
            value = flag[1];
        } else if (Contains(key, L"Get")) {
            uint8_t low = 0;
            if (Request(kLowBrightnessGet, 0, &low)) {
                value = std::to_wstring(low);
            }
        } else {
            uint8_t byte = 0;
            if (!ByteOf(key, value, byte)) {
                RefuseCustomData(key);
                return;
            }
            Request(kLowBrightnessSet, byte);
        }
    } else if (Contains(key, L"GetSetting")) {
        uint8_t setting = 0;
        if (Request(kGetSetting, 0, &setting)) {
            value = std::to_wstring(setting);
        }
    } else {
        LogError(L"ModuleEnhancedBrightness::OnCustomData - Not supported key:" + key);
        RefuseCustomData(key);
    }
}
