#pragma once

#include "modules/framework/IModule.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Module type 23: the firmware gateway of the panel's picture enhancements
// (outdoor boost, video HDR, low-brightness dimming), used by the other
// picture modules through custom data; it has no view of its own.
//
// Requests: function 0x91, 256 bytes, the feature
// {6C8D0057-B01A-44D5-ACEB-8A1A8C760457}, byte 21 0x50, byte 22 the
// operation (0 support, 1/2 low brightness get/set, 3 the setting, 4 the
// enhancement selector, 5/6 the video HDR value get/set), byte 23 the value.
//
// The support answers ("LowBrightness", "VideoHDR", "Outdoor") are cached
// from one successful support query until the next resume; callers on any
// thread share the cache under its lock. Values for the one firmware byte
// ("LowBrightness Set", SetValue) outside 0 to 255 are refused with nothing sent.
class ModuleEnhancedBrightness : public IModule {
public:
    static constexpr int kType = 23;
    static constexpr const wchar_t* kSection = L"ModuleEnhancedBrightness";
    static constexpr const wchar_t* kValueKey = L"Value";

    int GetType() override { return kType; }
    void OnAppResume() override { ClearSupportCache(); }
    void OnServiceResume() override { ClearSupportCache(); }
    bool OnSupport() override { return false; }
    int OnGetValue() override;
    void OnSetValue(int value) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // The firmware's support of "LowBrightness", "VideoHDR" or "Outdoor"; false for any other name.
    bool IsFeatureSupported(const std::wstring& name);
    void ClearSupportCache();

private:
    // One request; true when the firmware carried it out. answer: byte 23 of the answer.
    static bool Request(uint8_t operation, uint8_t value, uint8_t* answer = nullptr);
    // A firmware byte from text: false (with an error line) outside 0 to 255.
    static bool ByteOf(const std::wstring& key, const std::wstring& text, uint8_t& byte);

    std::mutex cacheMutex_;
    std::map<std::wstring, bool> cache_;
};
