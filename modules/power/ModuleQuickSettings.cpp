/*
 * Serves the quick-settings switch and tile list over custom data: "Save" stores a checked list of
 * module type numbers, "Load" returns the stored list without unsupported types, and "All" lists
 * the supported candidates. A missing stored list, or one with no supported type, is replaced by
 * the full supported list, which is saved too.
 */
#include "modules/power/ModuleQuickSettings.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SystemInfo.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/framework/ModuleNameTable.h"
#include "modules/framework/ModuleRegistry.h"
#include "platform/SystemError.h"

#include <cwchar>
#include <json/reader.h>
#include <json/value.h>

#include <memory>

using platform::SystemError;

namespace {

constexpr int kModelAllInOne = 2;
constexpr int kModelDesktop = 3;
constexpr size_t kMaxTypeDigits = 2;

bool IsSupported(const std::wstring& type)
{
    // Converts the stored decimal text to a module type and asks that module.
    return GetModule(static_cast<int>(std::wcstol(type.c_str(), nullptr, 10)))->Support();
}

}  // namespace

bool ModuleQuickSettings::OnSupport()
{
    int modelType = 0;
    SystemInfo(modelType);
    // Desktop and all-in-one models get no quick settings.
    if (modelType == kModelDesktop || modelType == kModelAllInOne) {
        return false;
    }
    LogDebug(L"ModuleQuickSettings NP");
    return true;
}

int ModuleQuickSettings::OnGetOnOff()
{
    std::wstring value;
    SettingsDataBase::Get(kSection, L"OnOff", value);
    // Text that does not start with a number, such as an empty value, reads as 0 (off).
    return static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
}

void ModuleQuickSettings::OnSetOnOff(int onOff)
{
    SettingsDataBase::Set(kSection, L"OnOff", std::to_wstring(onOff));
    // Only 1 shows the tray's on state; any other value shows off.
    EventHelper::Instance().TrayUpdate(onOff == 1 ? L"TRAY_QUICK_ON" : L"TRAY_QUICK_OFF");
}

void ModuleQuickSettings::OnCustomData(std::wstring key, std::wstring& value)
{
    if (key == L"Save") {
        const uint32_t status = Save(value);
        // A list that fails the check never reaches the settings; a failed check or store is
        // logged and refused.
        if (status != SystemError::kSuccess) {
            LogError(L"ModuleQuickSettings::OnCustomData Save fail: " + std::to_wstring(status));
            RefuseCustomData(key);
        }
    } else if (key == L"Load") {
        value = Load();
    } else if (key == L"All") {
        value = All();
    } else {
        RefuseCustomData(key);
    }
}

void ModuleQuickSettings::OnServiceStart()
{
    if (GetOnOff() != 1) {
        return;
    }
    delay_.Start(
        [this] {
            // Stopping the timer in its own callback makes the tray update run once.
            delay_.Stop();
            LogDebug(L"ModuleQuickSettings:OnServiceStart - Delay 10sec");
            EventHelper::Instance().TrayUpdate(L"TRAY_QUICK_ON");
        },
        kServiceStartDelaySeconds);
}

bool ModuleQuickSettings::ParseTileList(const std::wstring& text, std::vector<std::wstring>& list)
{
    list.clear();
    // Strict: the whole text is one array, nothing before or after it.
    Json::CharReaderBuilder builder;
    // With failIfExtra, text after the array, e.g. ["5"]x, fails the parse.
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string utf8 = SerializeUtil::ToUtf8(text);
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors) || !root.isArray()) {
            return false;
        }
    } catch (const std::exception& e) {
        // The reader throws past its nesting limit: a list nested that deep is garbage like any other.
        LogErrorUtf8(std::string("ModuleQuickSettings tile list: ") + e.what());
        return false;
    }
    for (const Json::Value& item : root) {
        if (!item.isString()) {
            return false;
        }
        const std::wstring type = SerializeUtil::ToWide(item.asString());
        // Each item is one or two digits giving a number from 1 to below kModuleTypeCount in its
        // plain form: "5" passes, "05", "0" and "5a" fail.
        if (type.empty() || type.size() > kMaxTypeDigits || type.find_first_not_of(L"0123456789") != std::wstring::npos) {
            return false;
        }
        const int number = static_cast<int>(std::wcstol(type.c_str(), nullptr, 10));
        if (number < 1 || number >= ModuleNameTable::kModuleTypeCount || type != std::to_wstring(number)) {
            return false;
        }
        // After a failure the list keeps the items already pushed; Save discards it anyway.
        list.push_back(type);
    }
    return true;
}

uint32_t ModuleQuickSettings::Save(const std::wstring& text)
{
    // The text may come over the pipe from anyone: only a real tile list is stored.
    std::vector<std::wstring> list;
    if (!ParseTileList(text, list)) {
        return SystemError::kInvalidParameter;
    }
    // The list is written back in its own JSON form, not as the text was sent.
    return SettingsDataBase::Set(kSection, L"QuickTile", SerializeUtil::Vec2Json(list));
}

std::wstring ModuleQuickSettings::All()
{
    std::vector<std::wstring> list;
    // Keeps kCandidates' order, with only the types this machine supports.
    for (int type : kCandidates) {
        if (GetModule(type)->Support()) {
            list.push_back(std::to_wstring(type));
        }
    }
    return SerializeUtil::Vec2Json(list);
}

std::wstring ModuleQuickSettings::DefaultList()
{
    const std::wstring list = All();
    // Stored through Save's check; the list is returned even when storing fails.
    const uint32_t status = Save(list);
    if (status != SystemError::kSuccess) {
        LogError(L"ModuleQuickSettings::OnCustomData Save fail: " + std::to_wstring(status));
    }
    return list;
}

std::wstring ModuleQuickSettings::Load()
{
    std::wstring stored;
    if (SettingsDataBase::Get(kSection, L"QuickTile", stored) != SystemError::kSuccess) {
        return DefaultList();
    }
    std::vector<std::wstring> kept;
    // Filtering happens on each load and is not written back, so a type that becomes supported
    // again later reappears.
    for (const std::wstring& type : SerializeUtil::Json2Vec(stored)) {
        if (IsSupported(type)) {
            kept.push_back(type);
        }
    }
    // When no stored type is supported, the default is rebuilt and stored.
    if (kept.empty()) {
        return DefaultList();
    }
    return SerializeUtil::Vec2Json(kept);
}
