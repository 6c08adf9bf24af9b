/*
 * Runs the earphone page. Support requires the service's module and a stored expansion version
 * below 1.2.12. Read gathers the switch states from the service and the paired devices from a JSON
 * list file. The closure from QueryActive hands that snapshot to Show. DrawPage lays out the
 * header toggle, the tray switch, a DrawExtra hook and the list. Changes go back to the service as
 * on/off and custom data.
 */
#include "ui/settings/ViewEasyConnect.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"
#include "platform/SystemError.h"
#include "ui/toolkit/FocusManager.h"

#include <json/json.h>

#include <QPainter>

#include <climits>

namespace {

constexpr float kGap = 10.0f;
constexpr float kBlockGap = 20.0f;
constexpr float kToggleWidth = 200.0f;
constexpr float kToggleHeight = 20.0f;
// The list file is read only up to 256 KiB and may hold at most 64 devices.
constexpr size_t kMaxListFile = 256 * 1024;
constexpr int kMaxRows = 64;

// Only these four status texts are accepted; any other value rejects the whole list.
bool IsStatus(const std::string& status)
{
    return status == "Connected" || status == "Paired" || status == "Connecting" || status == "Disconnecting";
}

}  // namespace

ViewInfoRecord ViewEasyConnect::GetInfo()
{
    ViewInfoRecord info;
    info.category = 3;
    info.page = 11;
    info.moduleType = kModuleType;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_EASYPAIR_TITLE");
    info.description = GetLocalizedString(L"PC_NORVANESETTINGS_EASYPAIR_DESC");
    return info;
}

// Reads up to three dot-separated numbers and stops at the first part with no digits. For example,
// "1.10.0" gives {1, 10, 0}, "-1.3" gives {0, 3, 0}, and "2.x" gives {2, 0, 0}. Empty text gives
// {0, 0, 0}.
std::array<int, 3> ViewEasyConnect::ParseVersion(const std::wstring& text)
{
    std::array<int, 3> parts = {0, 0, 0};
    size_t at = 0;
    for (int& part : parts) {
        size_t p = at;
        bool negative = false;
        if (p < text.size() && (text[p] == L'-' || text[p] == L'+')) {
            negative = text[p] == L'-';
            ++p;
        }
        const size_t digits = p;
        long long value = 0;
        while (p < text.size() && text[p] >= L'0' && text[p] <= L'9') {
            // The value is clamped after each digit, so it never exceeds INT_MAX and the
            // multiplication cannot overflow long long.
            value = std::min<long long>(value * 10 + (text[p] - L'0'), INT_MAX);
            ++p;
        }
        if (p == digits) {
            break;  // the rest is missing
        }
        part = negative ? 0 : static_cast<int>(value);
        if (p >= text.size() || text[p] != L'.') {
            break;
        }
        at = p + 1;
    }
    return parts;
}

bool ViewEasyConnect::IsSecondViewVersion()
{
    std::wstring text;
    // When nothing is written to text, it parses as 0.0.0, which is below 1.2.12.
    SettingsDataBase::Get(L"Expansion", L"Version", text);
    // Compared part by part as numbers: 1.10.0 is after 1.2.12.
    return ParseVersion(text) >= kSecondViewVersion;
}

bool ViewEasyConnect::IsSupported()
{
    // This view applies only before the second view's version, and only when the service supports
    // the module.
    return !IsSecondViewVersion() && EventHelper::Instance().Support(kModuleType);
}

std::string ViewEasyConnect::ListPath()
{
    return platform::MachinePaths::UserRuntimeDir() + "/NebulaBTSettings.BT";
}

std::optional<std::vector<EasyConnRow>> ViewEasyConnect::ReadList(const std::string& path)
{
    std::vector<uint8_t> bytes;
    const uint32_t err = platform::AtomicFile::ReadRegular(path, bytes, kMaxListFile);
    // A missing file counts as an empty list, not a failure.
    if (err == platform::SystemError::kFileNotFound) {
        return std::vector<EasyConnRow>();  // nothing paired yet
    }
    if (err != platform::SystemError::kSuccess) {
        LogErrorErr(L"ViewEasyConnect::ReadList - cannot read the list", err);
        return std::nullopt;
    }
    const Json::Value list = SerializeUtil::ToJson(SerializeUtil::ToWide(std::string(bytes.begin(), bytes.end())));
    if (!list.isArray() || list.size() > kMaxRows) {
        LogError(L"ViewEasyConnect::ReadList - the list is not a list of devices");
        return std::nullopt;
    }
    std::vector<EasyConnRow> rows;
    for (const Json::Value& item : list) {
        // A single malformed entry rejects the whole file, so no partial list is shown.
        if (!item.isObject() || !item["Index"].isInt() || item["Index"].asInt() < 0 || !item["DeviceName"].isString() ||
            !item["Status"].isString() || !IsStatus(item["Status"].asString())) {
            LogError(L"ViewEasyConnect::ReadList - a device of the list is malformed");
            return std::nullopt;
        }
        EasyConnRow row;
        row.id = item["Index"].asInt();
        row.name = SerializeUtil::ToWide(item["DeviceName"].asString());
        row.status = SerializeUtil::ToWide(item["Status"].asString());
        rows.push_back(row);
    }
    return rows;
}

void ViewEasyConnect::CreateControls()
{
    tray_.Create(GetSafeHwnd(), kIdTray);
    tray_.SetTexts(GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_ON"),
                   GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_OFF"), 15);
    tray_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_EASYPAIR_TRAY"));
    list_.Create(GetSafeHwnd(), kIdList);
    list_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_QUICKCONNECT_PAIREDDEV"));
}

ViewEasyConnect::State ViewEasyConnect::Read()
{
    EventHelper& service = EventHelper::Instance();
    State state;
    // An unanswered query counts as off; only exactly 1 counts as on.
    state.on = service.QueryOnOff(kModuleType).value_or(0) == 1;
    // The tray switch is on only for the text "1".
    state.tray = service.CustomData(kModuleType, L"GET_QUICKTRAY", L"") == L"1";
    // A list that cannot be read shows as none ("PC_NORVANESETTINGS_EASYPAIR_LIST_FAIL").
    state.rows = ReadList(ListPath()).value_or(std::vector<EasyConnRow>());
    return state;
}

void ViewEasyConnect::Show(const State& state)
{
    toggle_.SetOn(state.on);
    tray_.SetOn(state.tray);
    list_.Clear();
    for (const EasyConnRow& row : state.rows) {
        list_.AddRow(row);
    }
    if (toggle_.IsWindow()) {
        RequestRender();
    }
}

std::function<void()> ViewEasyConnect::QueryActive()
{
    // The service and file reads happen when QueryActive is called; the closure only shows the
    // captured snapshot.
    const State state = Read();
    return [this, state] { Show(state); };
}

// Draws the optional title and description, then the toggle below them. It returns the toggle's
// inclusive bottom + 1.
int ViewEasyConnect::DrawToggleBlock(QPainter& target, const QRect& rect, Wts::WtsSlideButton& toggle,
                                     const std::wstring& title, const std::wstring& description, int top)
{
    if (!title.empty()) {
        top = DrawTitleText(target, title, top, true);
    }
    if (!description.empty()) {
        top = DrawBodyText(target, description, top, true);
    }
    const QRect toggleRect(rect.left(), top + Scaled(kGap), Scaled(kToggleWidth), Scaled(kToggleHeight));
    toggle.SetPosition(toggleRect);
    toggle.Draw(target, toggleRect);
    return toggleRect.bottom() + 1;
}

int ViewEasyConnect::DrawPage(QPainter& target, const QRect& rect)
{
    const int titleEnd = DrawTitle(target, true);
    const int descriptionEnd = DrawDescription(target, titleEnd + Scaled(kBlockGap), true);
    const QRect toggleRect(rect.left(), descriptionEnd + Scaled(kGap), Scaled(kToggleWidth), Scaled(kToggleHeight));
    toggle_.SetPosition(toggleRect);
    toggle_.Draw(target, toggleRect);
    int top = DrawToggleBlock(target, rect, tray_, L"", GetLocalizedString(L"PC_NORVANESETTINGS_EASYPAIR_TRAY"),
                              toggleRect.bottom() + 1 + Scaled(kBlockGap));
    // DrawExtra returns its top unchanged here, so the list follows the tray switch directly
    // unless a subclass adds blocks.
    top = DrawExtra(target, rect, top + Scaled(kBlockGap));
    const QRect listRect(rect.left(), top, rect.width(), list_.Height());
    list_.SetPosition(listRect);
    list_.Draw(target, listRect);
    // Returns the height used below rect.top().
    return listRect.bottom() + 1 + Scaled(kBlockGap) - rect.top();
}

void ViewEasyConnect::OnMainSwitch(bool on) { EventHelper::Instance().SetOnOff(kModuleType, on ? 1 : 0); }

void ViewEasyConnect::OnControlEvent(int id, intptr_t value)
{
    // Only the tray switch is handled here; the header toggle goes through OnMainSwitch.
    if (id == kIdTray) {
        EventHelper::Instance().CustomData(kModuleType, L"SET_QUICKTRAY", value != 0 ? L"1" : L"0");
    }
}

void ViewEasyConnect::CollectFocusables()
{
    // The list is not added, so only the two switches take focus.
    Wts::FocusManager::Instance().Add(&toggle_);
    Wts::FocusManager::Instance().Add(&tray_);
}
