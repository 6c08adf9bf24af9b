/*
 * Shows the wired addressing mode, the list of wired profiles and an add button, all backed by
 * module 18 of the service. Read fetches the mode and the profiles without touching the view, so
 * it can run on a worker. Show puts a read state onto the controls and keeps the selected profile
 * selected. Applying a profile runs on one worker thread guarded by workerMutex_; its result comes
 * back as a posted message that OnMessage joins and shows. Adding and editing open the shared
 * editor popup, and closing it triggers a fresh read.
 */
#include "ui/settings/ViewWiredNetwork.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsMessageEvent.h"

#include <QPainter>

#include <any>
#include <map>
#include <memory>

namespace {

constexpr float kDescriptionGap = 20.0f;
constexpr float kDropDownMinWidth = 216.0f;
constexpr float kDropDownWidth = 500.0f;
constexpr float kDropDownHeight = 32.0f;
constexpr float kListGap = 20.0f;
constexpr float kAddWidth = 160.0f;
constexpr float kAddHeight = 32.0f;
constexpr float kBottomGap = 20.0f;
// The apply worker's result, posted to the view's window.
constexpr uint32_t kMsgApplied = 0x8000 + 18;

}  // namespace

ViewWiredNetwork::ViewWiredNetwork() = default;

// A std::thread that is still joinable when destroyed terminates the program, so any apply worker
// is joined first.
ViewWiredNetwork::~ViewWiredNetwork() { WaitForApply(); }

ViewInfoRecord ViewWiredNetwork::GetInfo()
{
    ViewInfoRecord info;
    info.category = 3;
    info.page = 15;
    info.moduleType = kModuleType;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_WIRED_TITLE");
    info.description = GetLocalizedString(L"PC_NORVANESETTINGS_WIRED_DESC");
    return info;
}

bool ViewWiredNetwork::IsSupported() { return EventHelper::Instance().Support(kModuleType); }

void ViewWiredNetwork::CreateControls()
{
    // The inherited switch is not used on this page.
    toggle_.ShowWindow(false);
    dropDown_.Create(GetSafeHwnd(), kIdMode);
    dropDown_.SetMinWidth(Scaled(kDropDownMinWidth));
    dropDown_.AddItem(GetLocalizedString(L"PC_NORVANESETTINGS_MODE_WIRED_DHCP"));
    dropDown_.AddItem(GetLocalizedString(L"PC_NORVANESETTINGS_MODE_WIRED_FIXED"));
    list_.Create(GetSafeHwnd(), kIdList);
    add_.Create(GetSafeHwnd(), kIdAdd);
    add_.SetCaption(GetLocalizedString(L"PC_NORVANESETTINGS_WIRED_ADD"));
    add_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_WIRED_ADD"));
}

ViewWiredNetwork::State ViewWiredNetwork::Read()
{
    EventHelper& service = EventHelper::Instance();
    State state;
    // No answer gives -1, which Show turns into no selected item.
    state.mode = service.QueryValue(kModuleType).value_or(-1);
    for (const std::wstring& text : SerializeUtil::Json2Vec(service.CustomData(kModuleType, L"GetList", L""))) {
        std::map<std::wstring, std::wstring> profile = SerializeUtil::Json2Map(text);
        WiredNetRow row;
        // operator[] yields an empty string for a missing field; Connected is true only for the
        // exact text "1".
        row.key = profile[L"ProfileKey"];
        row.name = profile[L"ProfileName"];
        row.ipAddress = profile[L"IpAddress"];
        row.connected = profile[L"Connected"] == L"1";
        state.rows.push_back(row);
    }
    return state;
}

void ViewWiredNetwork::Show(const State& state)
{
    // Only modes 0 and 1 match a drop-down item; any other value, -1 included, clears the choice.
    dropDown_.SetCurrentItem(state.mode == 0 || state.mode == 1 ? state.mode : -1);
    const int selected = list_.Selected();
    // The selection is remembered by key, because row indices change when the list is rebuilt.
    const std::wstring selectedKey = selected >= 0 ? list_.Rows()[static_cast<size_t>(selected)].key : L"";
    list_.Clear();
    int again = -1;
    for (const WiredNetRow& row : state.rows) {
        // Records the index the row is about to get; with duplicate keys the last match wins.
        // Example: key B was selected and the new rows are A, C, B, so again becomes 2.
        again = row.key == selectedKey ? static_cast<int>(list_.Rows().size()) : again;
        list_.AddRow(row);
    }
    if (again >= 0) {
        list_.Select(again);
    }
    if (dropDown_.IsWindow()) {
        RequestRender();
    }
}

std::function<void()> ViewWiredNetwork::QueryActive()
{
    const State state = Read();
    return [this, state] { Show(state); };
}

int ViewWiredNetwork::DrawPage(QPainter& target, const QRect& rect)
{
    const int titleEnd = DrawTitle(target, true);
    int top = DrawDescription(target, titleEnd + Scaled(kDescriptionGap), true);
    const QRect dropRect(rect.left(), top + Scaled(kDescriptionGap), Scaled(kDropDownWidth), Scaled(kDropDownHeight));
    dropDown_.SetPosition(dropRect);
    dropDown_.Draw(target, dropRect);
    top = dropRect.bottom() + 1 + Scaled(kListGap);
    const QRect listRect(rect.left(), top, rect.width(), list_.Height());
    // An empty list takes no space: its position is cleared and the add button moves up under the
    // drop-down.
    if (list_.Height() > 0) {
        list_.SetPosition(listRect);
        list_.Draw(target, listRect);
        top = listRect.bottom() + 1 + Scaled(kListGap);
    } else {
        list_.ClearPosition();
    }
    const QRect addRect(rect.left(), top, Scaled(kAddWidth), Scaled(kAddHeight));
    add_.SetPosition(addRect);
    add_.Draw(target, addRect);
    return addRect.bottom() + 1 + Scaled(kBottomGap) - rect.top();
}

void ViewWiredNetwork::OnControlEvent(int id, intptr_t value)
{
    EventHelper& service = EventHelper::Instance();
    if (id == kIdMode) {
        LogDebug(L"ViewWiredNetwork::OnDropDownSelect: " + std::to_wstring(value));
        // Only the first item (automatic addressing) calls the service here, after which the page
        // is reread at once.
        if (value == 0) {
            service.CustomData(kModuleType, L"Connect_DHCP", L"");
            Show(Read());
        }
    } else if (id == kIdAdd) {
        // The current address information seeds the editor's add form.
        const std::wstring current = service.CustomData(kModuleType, L"GetCurIPInfo", L"");
        LogDebug(L"ViewWiredNetwork::OnAddClick");
        editor_.SetAdd(current);
        PopupBase::ShowPopup(editor_);
    } else if (id == kIdList && value != 0) {
        // For the list, the value is the address of a ListEvent; 0 carries none.
        OnListEvent(*reinterpret_cast<const ListEvent*>(value));
    }
}

void ViewWiredNetwork::OnListEvent(const ListEvent& event)
{
    LogDebug(L"ViewWiredNetwork::OnListSelect: " + event.key + L",Event=" + std::to_wstring(event.kind));
    EventHelper& service = EventHelper::Instance();
    if (event.kind == CtrlWiredNetList::kEventApply) {
        // Joined before taking the lock, because WaitForApply takes the same mutex and assigning
        // to a still-joinable std::thread would terminate the program.
        WaitForApply();
        list_.SetBusy(true);
        QWidget* window = GetSafeHwnd();
        const std::wstring key = event.key;
        std::lock_guard<std::mutex> lock(workerMutex_);
        // The worker captures only the window and the key, and it calls the static Read, so it
        // touches no member of the view.
        worker_ = std::thread([window, key] {
            EventHelper::Instance().CustomData(kModuleType, L"Connect_Static", key);
            auto state = std::make_shared<State>(Read());
            // The state travels as a shared_ptr inside the message payload; OnMessage expects
            // exactly this type.
            Wts::WtsMessageEvent::Post(window, kMsgApplied, 0, 0, state);
        });
    } else if (event.kind == CtrlWiredNetList::kEventEdit) {
        const std::wstring profile = service.CustomData(kModuleType, L"GetCurProfile", event.key);
        // An empty answer opens no editor.
        if (!profile.empty()) {
            editor_.SetEdit(profile);
            PopupBase::ShowPopup(editor_);
        }
    } else if (event.kind == CtrlWiredNetList::kEventDelete) {
        service.CustomData(kModuleType, L"DeleteProfile", event.key);
        Show(Read());
        // The notice is posted only when a settings window currently exists.
        if (DlgNorvaneSettings* window = DlgNorvaneSettings::Current()) {
            Wts::WtsMessageEvent::Post(window->GetSafeHwnd(), SETTINGS_MSG_NOTICE, 0, 0,
                                       GetLocalizedString(L"PC_NORVANESETTINGS_WIRED_DELETE_MSG"));
        }
    }
}

intptr_t ViewWiredNetwork::OnMessage(Wts::WtsMessageEvent& message)
{
    if (message.Message() != kMsgApplied) {
        return ViewBase::OnMessage(message);
    }
    // The worker has already posted, so this join waits only for it to finish, and worker_ is then
    // free for the next apply.
    WaitForApply();
    list_.SetBusy(false);
    // A payload of another type, or an empty pointer, leaves the rows as they were, though the
    // list is no longer busy.
    if (const auto* state = std::any_cast<std::shared_ptr<State>>(&message.Payload()); state != nullptr && *state) {
        Show(**state);
    }
    return 0;
}

void ViewWiredNetwork::OnEvent(const std::wstring& name, const std::wstring& /*data*/)
{
    // Any closing popup may have changed the profiles, so the page rereads them.
    if (name == L"OnPopupClose") {
        Show(Read());
    }
}

void ViewWiredNetwork::WaitForApply()
{
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (worker_.joinable()) {
        worker_.join();
    }
}

void ViewWiredNetwork::CollectFocusables()
{
    // Focus order: the drop-down, then the list's own items, then the add button.
    Wts::FocusManager::Instance().Add(&dropDown_);
    list_.CollectFocusables();
    Wts::FocusManager::Instance().Add(&add_);
}
