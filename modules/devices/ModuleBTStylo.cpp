/*
 * Backs the pen button: OnSupport needs a nonzero byte 25 in the firmware answer, the language
 * code "0412" and an HID instance id containing kPenHid. OnSetValue reads the foreground
 * application, finds it in kApps through Match, and sends the entry's code for the requested value
 * in a second firmware request.
 */
#include "modules/devices/ModuleBTStylo.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "modules/framework/BMIHandler.h"
#include "platform/ForegroundApp.h"
#include "platform/InputDeviceList.h"
#include "platform/StringConv.h"

#include <algorithm>
#include <array>

namespace {

// Copied after Fill at BMIHandler::kDataByte in both requests of this file.
constexpr std::array<uint8_t, 16> kFeatureId = {0x20, 0xC4, 0x22, 0xFF, 0x25, 0x22, 0xDD, 0x45,
                                                0xA0, 0xB5, 0xA6, 0x27, 0x23, 0x66, 0xD7, 0x7E};
constexpr const char* kPenHid = "VID&0100D2_PID&0580";

// Searched in order, so the first entry whose key or title matches wins; code0 is sent for value 0
// and code1 for value 1.
constexpr std::array<ModuleBTStylo::PenAppEntry, 6> kApps = {{
    {"POWERPOINT", "POWERPOINT", 0x2901, 0x6601},
    {"MICROSOFT.ZUNEVIDEO", "영화 및 TV", 0x2901, 0x8301},
    {"MICROSOFT.WINDOWS.PHOTOS", "사진", 0x7411, 0x6B11},
    {"NORVANEAPPS.PHOTOALBUM", "Norvane Album", 0x7411, 0x6B11},
    {"MICROSOFT.ZUNEMUSIC", "GROOVE 음악", 0x4D1402, 0x2B1402},
    {"곰플레이어", "곰플레이어", 0x2901, 0x7411},
}};

// Only ASCII letters change; every other byte of the UTF-8 text stays.
std::string AsciiUpper(std::string text)
{
    // Bytes of multi-byte UTF-8 sequences are 0x80 or above and never fall in 'a'..'z', so
    // non-ASCII titles and table entries are compared byte for byte as stored.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The 256-byte request of the pen feature; false when the call failed.
bool Send(uint8_t* request)
{
    // OnSupport reads byte 25 of this same buffer after the call, so the request doubles as the
    // answer.
    BMIHandler::Fill(request, BMIHandler::kSize256, 0x91, {});
    std::copy(kFeatureId.begin(), kFeatureId.end(), request + BMIHandler::kDataByte);
    request[21] = 0x50;
    auto bmi = BMIHandler::Open();
    return bmi->IsOpened() && bmi->CallFunc_256(request);
}

std::wstring Wide(const std::string& utf8) { return platform::StringConv::Utf8ToWide(utf8); }

}  // namespace

// Example: the title "Groove 음악" becomes "GROOVE 음악" and matches the fifth entry by title even
// when the image path holds none of the keys.
const ModuleBTStylo::PenAppEntry* ModuleBTStylo::Match(const std::string& imagePath, const std::string& title)
{
    const std::string path = AsciiUpper(imagePath);
    const std::string upperTitle = AsciiUpper(title);
    for (const PenAppEntry& entry : kApps) {
        if (path.find(entry.key) != std::string::npos || upperTitle.find(entry.winTitle) != std::string::npos) {
            return &entry;
        }
    }
    return nullptr;
}

bool ModuleBTStylo::OnSupport()
{
    uint8_t request[BMIHandler::kSize256] = {};
    if (!Send(request) || request[25] == 0) {
        LogDebug(L"ModuleBTPen CheckBMI Fail");
        return false;
    }
    if (GetLanguageCode() != L"0412") {
        LogDebug(L"ModuleBTPen Not Support - no korean");
        return false;
    }
    for (const std::string& id : platform::InputDeviceList::HidInstanceIds()) {
        if (id.find(kPenHid) != std::string::npos) {
            return true;
        }
    }
    LogDebug(L"ModuleBTPen CheckBluetoothDevice fail");
    return false;
}

void ModuleBTStylo::OnSetValue(int value)
{
    if (!Support()) {
        return;
    }
    // Only 0 and 1 select one of an entry's two codes.
    if (value > 1 || value < 0) {
        LogError(L"ModuleBTStylo::OnSetValue invalid param, val=" + std::to_wstring(value));
        return;
    }
    platform::ForegroundApp::Info app;
    platform::ForegroundApp::Get(app);
    std::string title = app.title;
    // At most 100 characters of the title.
    const std::wstring wideTitle = Wide(title).substr(0, 100);
    LogDebug(L" ModuleBTStylo::OnSetValue - AppPath = " + Wide(app.imagePath));
    LogDebug(L" ModuleBTStylo::OnSetValue - WinTitle = " + wideTitle);
    const PenAppEntry* entry = Match(app.imagePath, platform::StringConv::WideToUtf8(wideTitle));
    if (entry == nullptr) {
        return;
    }
    LogDebug(L" ModuleBTStylo::OnSetValue - App.GetKey = " + Wide(entry->key));
    LogDebug(L" ModuleBTStylo::OnSetValue - App.GetWinTitle = " + Wide(entry->winTitle));
    const uint32_t code = value == 0 ? entry->code0 : entry->code1;
    uint8_t request[BMIHandler::kSize256] = {};
    BMIHandler::Fill(request, sizeof(request), 0x91, {});
    std::copy(kFeatureId.begin(), kFeatureId.end(), request + BMIHandler::kDataByte);
    request[21] = 0x50;
    request[22] = 0x02;
    // Little-endian in bytes 23 to 26: code 0x4D1402 gives 0x02, 0x14, 0x4D, 0x00.
    for (int i = 0; i < 4; ++i) {
        request[23 + i] = static_cast<uint8_t>(code >> (8 * i));
    }
    auto bmi = BMIHandler::Open();
    if (bmi->IsOpened()) {
        bmi->CallFunc_256(request);  // the answer is not read
    }
}
