/*
 * Builds quick-menu tiles from module type numbers and keeps each tile's value, status text and
 * look in step with the system-support service. Make fixes a tile's title and kind once. Refresh
 * reads the current value and power state away from the tile and returns a State, which Apply
 * copies onto the tile on the user-interface thread. Click changes the feature and updates the
 * tile at once. The display facts are process-wide state filled by the first display-colour Make
 * and read by StatusOf, so until then quantix reads false.
 */
#include "ui/quickmenu/QuickTile.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/framework/ModuleRegistry.h"
#include "platform/PowerSupply.h"

#include <cwchar>

namespace {

// Module type numbers that get special handling below; kTypeExternalBattery has no case in Make,
// so it never gets a tile and is only read for the charge-lend check.
constexpr int kTypeDisplayColor = 11;
constexpr int kTypeMaxPerformance = 13;
constexpr int kTypeBatteryPlus = 14;
constexpr int kTypeWirelessChargeLend = 26;
constexpr int kTypeExternalBattery = 20;
// The battery alone allows charge-lend only above this: 31 percent passes, 30 does not.
constexpr int kChargeLendMinPercent = 30;
constexpr int kLastDisplayMode = 9;  // above: a game colour mode is active

// What the service says about the display, asked once per process when the
// first display-colour tile is made (user-interface thread, before any
// refresh worker starts; read-only afterwards).
struct DisplayFacts {
    // Set before the service calls in Make, so later tiles never ask again, even when the answers
    // were empty.
    bool asked = false;
    bool quantix = false;
    std::wstring supportAuto;
};

DisplayFacts& Facts()
{
    static DisplayFacts facts;
    return facts;
}

std::wstring Text(const wchar_t* key) { return GetLocalizedString(key); }

EventHelper& Service() { return EventHelper::Instance(); }

}  // namespace

// A fresh value clears asked, so the next display-colour Make asks the service again.
void QuickTile::ResetForTesting() { Facts() = DisplayFacts(); }

// A type with no case returns no tile; a listed type is an on/off tile unless its case sets
// another kind.
std::optional<QuickTile> QuickTile::Make(int type)
{
    QuickTile tile;
    tile.type = type;
    const wchar_t* titleKey = nullptr;
    switch (type) {
    case 1: titleKey = L"PC_NORVANESETTINGS_QUICKUI_AUTOBOOTING"; break;
    case 2:
    case 4: titleKey = L"PC_NORVANESETTINGS_QUICKUI_USBCHARGING"; break;
    case 3: titleKey = L"PC_NORVANESETTINGS_QUICKUI_SILENT"; break;
    case 5:
        titleKey = L"PC_NORVANESETTINGS_QUICKUI_KEYBOARDBACKLIGHT";
        tile.kind = Kind::Level;
        break;
    case 6: titleKey = L"ORBIT_PROTECT_BATTERY_TMBODY"; break;
    case 9: titleKey = L"PC_NORVANESETTINGS_QUICKUI_AMOLEDPHOTO"; break;
    case 10: titleKey = L"PC_NORVANESETTINGS_QUICKUI_VIDEOHDR"; break;
    case kTypeDisplayColor: {
        DisplayFacts& facts = Facts();
        if (!facts.asked) {
            facts.asked = true;
            // Any non-zero number in the answer marks the display as quantix.
            facts.quantix = EventHelper::TextToInt(Service().CustomData(kTypeDisplayColor, L"IsQuantixDisplay", L"")) != 0;
            facts.supportAuto = Service().CustomData(kTypeDisplayColor, L"SupportAuto", L"");
        }
        titleKey = facts.quantix ? L"PC_NORVANESETTINGS_QUANTIX_TITLE" : L"PC_NORVANESETTINGS_QUICKUI_COLOR";
        tile.kind = Kind::Colour;
        // alwaysLit makes IsLit true even at value 0, which for this kind is the automatic mode.
        tile.alwaysLit = true;
        tile.extra = facts.supportAuto;
        break;
    }
    case kTypeMaxPerformance: titleKey = L"PC_NORVANESETTINGS_QUICKUI_MAXPERFORMANCE"; break;
    case kTypeBatteryPlus: titleKey = L"PC_NORVANESETTINGS_QUICKUI_BATTERYPLUS"; break;
    case 24: titleKey = L"PC_NORVANESETTINGS_QUICKUI_VIDEOHDRPLUS"; break;
    case kTypeWirelessChargeLend: titleKey = L"PC_NORVANESETTINGS_QUICKUI_WCL"; break;
    case 27: titleKey = L"PC_NORVANESETTINGS_QUICKUI_OUTDOORPLUS"; break;
    case 29: titleKey = L"PC_NORVANESETTINGS_QUICKUI_MEDIAHDR"; break;
    case 38:
        titleKey = L"PC_NORVANESETTINGS_PERFORMANCE_TITLE";
        tile.kind = Kind::Mode;
        tile.alwaysLit = true;
        break;
    default: return std::nullopt;
    }
    tile.title = GetLocalizedString(titleKey);
    return tile;
}

// The text depends only on kind and value; a value outside a kind's range gives an empty string,
// e.g. Level 4 or Mode -1.
std::wstring QuickTile::StatusOf(int /*type*/, Kind kind, int value)
{
    switch (kind) {
    case Kind::OnOff:
        // Only 1 reads as on; 0, -1 or any other number shows off.
        return Text(value == 1 ? L"PC_NORVANESETTINGS_COMMON_STATUS_ON" : L"PC_NORVANESETTINGS_COMMON_STATUS_OFF");
    case Kind::Level: {
        // Level text is the number itself, not a localized key: value 2 shows 60.
        static const wchar_t* const levels[] = {L"0", L"30", L"60", L"100"};
        return value >= 0 && value <= 3 ? levels[value] : L"";
    }
    case Kind::Mode: {
        static const wchar_t* const modes[] = {L"PC_NORVANESETTINGS_PERFORMANCE_MODE1",
                                               L"PC_NORVANESETTINGS_PERFORMANCE_MODE2",
                                               L"PC_NORVANESETTINGS_PERFORMANCE_MODE3"};
        return value >= 0 && value <= 2 ? Text(modes[value]) : L"";
    }
    case Kind::Colour: {
        // Index 0 is never looked up, because value 0 is handled first.
        static const wchar_t* const modes[] = {
            nullptr,
            L"PC_NORVANESETTINGS_MODE_DISPLAY_DYNAMIC",
            L"PC_NORVANESETTINGS_MODE_DISPLAY_STANDARD",
            L"PC_NORVANESETTINGS_MODE_DISPLAY_PHOTO",
            L"PC_NORVANESETTINGS_MODE_DISPLAY_READING",
            L"PC_NORVANESETTINGS_QUICKUI_MODE_NATURAL",
            L"PC_NORVANESETTINGS_QUICKUI_MODE_PRO",
        };
        if (value == 0) {
            // The automatic wording follows the display facts, so it stays the plain one until a
            // display-colour Make has asked.
            return Text(Facts().quantix ? L"PC_NORVANESETTINGS_MODE_DISPLAY_QUANTIXAUTO" : L"PC_NORVANESETTINGS_MODE_AUTO");
        }
        return value >= 1 && value <= 6 ? Text(modes[value]) : L"";
    }
    }
    return L"";
}

// Touches no tile, only the service, the settings database and the power state; the caller hands
// the result to Apply.
QuickTile::State QuickTile::Refresh(int type, Kind kind)
{
    State state;
    switch (kind) {
    case Kind::OnOff: state.value = Service().GetOnOff(type) ? 1 : 0; break;
    case Kind::Level:
    case Kind::Mode: state.value = Service().GetValue(type); break;
    case Kind::Colour:
        state.value = Service().GetValue(type);
        // Example: a service value of 12 is above 9, so the tile goes unavailable and shows the
        // stored return mode instead.
        if (state.value > kLastDisplayMode) {
            // A game colour mode owns the display: show the mode it will return to.
            state.look = kLookUnavailable;
            std::wstring stored;
            SettingsDataBase::Get(L"ModuleDisplayColor", L"GameOffColor", stored);
            // wcstol stops at the first non-digit, so "4x" reads as 4, and with nothing to parse
            // it gives 0.
            state.value = static_cast<int>(std::wcstol(stored.c_str(), nullptr, 10));
            // Missing reads as automatic; a stored number that is no ordinary mode as standard.
            if (state.value < 0 || state.value > 6) {
                LogError(L"QuickTile - stored GameOffColor " + stored + L" is no ordinary colour mode, 2 shown");
                state.value = 2;
            }
        }
        break;
    }

    // The check.
    platform::PowerSupply::Status power;
    platform::PowerSupply::GetStatus(power);
    // Only acLineStatus 1 counts as mains; any other value is treated as running on battery.
    const bool onMains = power.acLineStatus == 1;
    // Each check can only set unavailable, never clear it.
    if (type == kTypeMaxPerformance && !onMains) {
        state.look = kLookUnavailable;
    } else if (type == kTypeBatteryPlus && onMains) {
        state.look = kLookUnavailable;
    } else if (type == kTypeWirelessChargeLend) {
        // An unknown percentage never counts as charged. Example: 25 percent on battery is
        // unavailable; 25 percent on mains is available only while the external-battery module
        // reads 0; 31 percent is available either way.
        const bool charged = power.batteryLifePercent != platform::PowerSupply::kUnknown &&
                             power.batteryLifePercent > kChargeLendMinPercent;
        if (!charged && !(onMains && GetModule(kTypeExternalBattery)->GetValue() == 0)) {
            state.look = kLookUnavailable;
        }
    }
    state.status = StatusOf(type, kind, state.value);
    return state;
}

// Value and status always follow the refresh. Example: a hovered tile (1) refreshed as normal
// stays 1; refreshed as unavailable it becomes 3; the next normal refresh puts it back to 0.
void QuickTile::Apply(const State& state)
{
    value = state.value;
    status = state.status;
    // The pointer's hover and press belong to the user-interface thread; a
    // refresh only says whether the tile is available.
    if (state.look == kLookUnavailable || look == kLookUnavailable) {
        look = state.look;
    }
}

void QuickTile::Click()
{
    ++clicks;
    switch (kind) {
    case Kind::OnOff:
        value = value ? 0 : 1;
        Service().SetOnOff(type, value);
        break;
    case Kind::Level:
        // An unread value (-1) starts at 0; otherwise it cycles 0, 1, 2, 3, so 3 becomes 0.
        value = value < 0 ? 0 : (value + 1) % 4;
        Service().SetValue(type, value);
        break;
    case Kind::Mode:
        // The same with three steps: 2 becomes 0.
        value = value < 0 ? 0 : (value + 1) % 3;
        Service().SetValue(type, value);
        break;
    case Kind::Colour:
        // The service picks the next colour mode from the current one and its answer becomes the
        // value; this kind sends no SetValue.
        value = EventHelper::TextToInt(Service().CustomData(type, L"NextColorMode", std::to_wstring(value)));
        break;
    }
    // The status follows the new value at once, before any refresh confirms it.
    status = StatusOf(type, kind, value);
}
