/*
 * Shows the best-access-point feature: a switch, a list of nearby networks ranked by the module
 * with the connected network first, and a sub-page that compares the leading networks in columns.
 * Read gathers the module's on/off state, the radio state and the parsed list; Show applies them
 * on the user-interface thread, and QueryActive splits these two steps. Wi-Fi events are posted to
 * the view's own window and merged by a single-shot timer into one re-read. A connect runs on a
 * worker thread that posts its result back. StopWatch and WaitForConnect run before destruction,
 * so no callback or thread outlives the view.
 */
#include "ui/settings/ViewBestAP.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "foundation/UiFontSizes.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/framework/CustomDataMask.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/network/WirelessNetwork.h"
#include "platform/StringConv.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <any>
#include <cstdio>
#include <memory>

using platform::WifiDevice;

namespace {

constexpr float kListGap = 10.0f;
constexpr float kBottomGap = 20.0f;
constexpr float kLinkHeight = 22.0f;
constexpr float kLinkWidth = 300.0f;
constexpr float kGap = 10.0f;
constexpr float kLabelWidth = 170.0f;
constexpr float kColumnWidth = 180.0f;
constexpr float kLineHeight = 28.0f;
// The number of non-connected rows that go under the leading-networks heading.
constexpr int kBest = 3;
// The number of sub-page columns when the DebugBestAP setting is absent.
constexpr int kDefaultCompared = 3;
// Example: three Wi-Fi events within 100 ms cause a single re-read.
constexpr int kUpdateDelayMs = 100;
// Messages of the view's own window: a Wi-Fi event, a connect's result.
constexpr uint32_t kMsgWlanEvent = 0x8000 + 16;
constexpr uint32_t kMsgConnected = 0x8000 + 17;

// The name comes from the list's connect event; the result is the text that the module's Connect
// leaves in its data.
struct ConnectResult {
    std::wstring name;
    std::wstring result;
};

// The score is kept in tenths; for example, 87 shows as "8.7".
std::wstring Score(int score)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%0.1f", score / 10.0);
    return text;
}

// Several codes share a name, and any code not listed shows as None.
std::wstring CipherName(int cipher)
{
    switch (cipher) {
    case 0: return L"None";
    case 1:
    case 5:
    case 257: return L"WEP";
    case 2: return L"TKIP";
    case 4: return L"AES";
    case 256: return L"Use Group Key";
    default: return L"None";
    }
}

std::wstring SsidText(const std::vector<uint8_t>& bytes)
{
    return SsidToString(Dot11Ssid::From(bytes)).first;
}

}  // namespace

ViewBestAP::ViewBestAP() = default;

// StopWatch and WaitForConnect can both run twice, here and in OnDestroy: the second Stop finds
// nothing to stop, and the join only happens while a worker is joinable.
ViewBestAP::~ViewBestAP()
{
    StopWatch();
    WaitForConnect();
}

ViewInfoRecord ViewBestAP::GetInfo()
{
    ViewInfoRecord info;
    info.category = 3;
    info.page = 13;
    info.moduleType = kModuleType;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_TITLE");
    info.description = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_DESC");
    info.flag = 1;
    info.subTitle = GetLocalizedString(L"PC_NORVANESETTINGS_APINFO_TITLE");
    info.subDescription = GetLocalizedString(L"PC_NORVANESETTINGS_APINFO_DESC");
    return info;
}

bool ViewBestAP::IsSupported() { return GetModule(kModuleType)->Support(); }

void ViewBestAP::CreateControls()
{
    list_.Create(GetSafeHwnd(), kIdList);
    networks_.Create(GetSafeHwnd(), kIdNetworks);
    networks_.SetCaption(GetLocalizedString(L"PC_NORVANESETTINGS_APINFO_NETWORKLIST"));
    networks_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_APINFO_NETWORKLIST"));
    networks_.ClearPosition();
    // The timer is owned by the window, so it goes with it. StartWatch comes last, so the timer
    // already exists when the first event is handled.
    updateTimer_ = new QTimer(GetSafeHwnd());
    updateTimer_->setSingleShot(true);
    QObject::connect(updateTimer_, &QTimer::timeout, [this] { UpdateAPList(); });
    StartWatch();
}

// Without a timer, the update happens at once. While the timer is pending, a new event adds
// nothing, because the coming timeout re-reads everything.
void ViewBestAP::ScheduleUpdate()
{
    if (updateTimer_ == nullptr) {
        UpdateAPList();
    } else if (!updateTimer_->isActive()) {
        updateTimer_->start(kUpdateDelayMs);
    }
}

void ViewBestAP::StartWatch()
{
    std::lock_guard<std::mutex> lock(watchMutex_);
    if (watching_) {
        return;
    }
    std::vector<WifiDevice::Interface> interfaces;
    // A failed interface enumeration is only logged; registration is still attempted.
    if (WifiDevice::Interfaces(interfaces) != 0 || interfaces.empty()) {
        LogError(L"ViewBestAP::RegisterWlanEvent - WlanEnumInterfaces Fail");
    }
    // The callback holds only a QPointer, so once the window is gone an event posts nothing. A
    // failed Start leaves watching_ false, so a later StartWatch tries again.
    QPointer<QWidget> window = GetSafeHwnd();
    // Events come on the Wi-Fi layer's thread and go to the window's queue.
    watching_ = watch_.Start([window](const WifiDevice::Event& event) {
        if (window) {
            Wts::WtsMessageEvent::Post(window, kMsgWlanEvent, 0, 0, event);
        }
    });
    if (!watching_) {
        LogError(L"ViewBestAP::RegisterWlanEvent - WlanRegisterNotification Fail");
    }
}

void ViewBestAP::StopWatch()
{
    std::lock_guard<std::mutex> lock(watchMutex_);
    // Returns once no event is being delivered.
    watch_.Stop();
    watching_ = false;
}

void ViewBestAP::OnDestroy()
{
    StopWatch();
    WaitForConnect();
    ViewBase::OnDestroy();
}

// This may run off the user-interface thread and touches no control. listMutex_ serialises the
// module's list requests between that thread and the user-interface thread.
ViewBestAP::State ViewBestAP::Read()
{
    State state;
    IModule* module = GetModule(kModuleType);
    state.on = module->GetOnOff() != 0;
    state.radio = GetModule(kWirelessType)->GetOnOff() == 1;
    std::wstring text;
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        module->CustomData(L"GetBestAPList", text);
    }
    // A list that fails to parse shows as empty rather than as a partial list.
    if (!BestAP::ParseListText(text, state.items)) {
        LogError(L"ViewBestAP::GetBestAPList - the list does not read");
        state.items.clear();
    }
    return state;
}

void ViewBestAP::Show(const State& state)
{
    toggle_.SetOn(state.on);
    radioOn_ = state.radio;
    items_ = state.items;
    // The selection stays on its network across a re-read.
    const int selected = list_.Selected();
    // The selection is remembered by its SSID key and row state, because clearing the list
    // discards row indices.
    std::wstring selectedKey;
    int selectedState = 0;
    if (selected >= 0) {
        const BestAPRow row = list_.Rows()[static_cast<size_t>(selected)];
        selectedKey = row.key;
        selectedState = row.state;
    }
    list_.Clear();
    const std::wstring connectedHeading = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_CONNECTEDAP");
    const std::wstring bestHeading = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_TOP3AP");
    const std::wstring allHeading = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_WIFILIST");
    // Connected networks come first, then the others in the module's order.
    std::vector<const BestAPItem*> ordered;
    for (const BestAPItem& item : items_) {
        if (item.connected != 0) {
            ordered.push_back(&item);
        }
    }
    for (const BestAPItem& item : items_) {
        if (item.connected == 0) {
            ordered.push_back(&item);
        }
    }
    int best = 0;
    int again = -1;
    for (const BestAPItem* item : ordered) {
        BestAPRow row;
        row.key = item->ssid;
        row.name = item->ssid;
        row.value = static_cast<float>(item->score) / 10.0f;
        row.secured = item->auth != 1 || (item->cipher != 0);
        row.connected = item->connected != 0;
        row.hasProfile = item->hasProfile != 0;
        // Example: with A connected and B, C, D, E not connected, A goes under the connected
        // heading, B, C and D under the leading three, and E under the full list.
        row.section = row.connected ? connectedHeading : best++ < kBest ? bestHeading : allHeading;
        // The index is the one the row is about to take; if SSIDs repeat, the last match wins.
        again = row.key == selectedKey ? static_cast<int>(list_.Rows().size()) : again;
        list_.AddRow(row);
    }
    if (again >= 0) {
        list_.Restore(again, selectedState);
    }
    // Rendering is only requested once the toggle window exists, since Show can run before the
    // controls are created.
    if (toggle_.IsWindow()) {
        RequestRender();
    }
}

std::function<void()> ViewBestAP::QueryActive()
{
    const State state = Read();
    // The state is captured by value, so the function shows exactly what was read, even if it runs
    // later on another thread.
    return [this, state] { Show(state); };
}

void ViewBestAP::UpdateAPList()
{
    // A synchronous read and show on the user-interface thread, used by the timer, connect results
    // and disconnects.
    LogDebug(L"UpdateAPList14");
    Show(Read());
}

int ViewBestAP::Compared() const
{
    std::wstring text;
    int count = kDefaultCompared;
    if (SettingsDataBase::Get(L"Global", L"DebugBestAP", text) == 0) {
        count = EventHelper::TextToInt(text);
    }
    // Never more columns than access points, never none.
    const int available = static_cast<int>(items_.size());
    // Example: a setting of 5 with 2 networks gives 2 columns, and a setting of 0 gives 1 column.
    return std::max(1, std::min(count, std::max(available, 1)));
}

int ViewBestAP::DrawPage(QPainter& target, const QRect& rect)
{
    // The standard layout's height ends with a 20-unit padding; removing it and adding rect.top
    // gives the absolute y just below the toggle.
    int top = DrawStandardLayout(target, rect) + rect.top() - Scaled(kBottomGap);
    const QRect listRect(rect.left(), top + Scaled(kListGap), rect.width(), list_.Height());
    list_.SetPosition(listRect);
    list_.Draw(target, listRect);
    top = listRect.bottom() + 1 + Scaled(kListGap);
    const QRect linkRect(rect.left(), top, Scaled(kLinkWidth), Scaled(kLinkHeight));
    DrawLink(target, linkRect, GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_LIST_APINFO"));
    // The height is relative to rect.top, like DrawStandardLayout's.
    return linkRect.bottom() + 1 + Scaled(kBottomGap) - rect.top();
}

void ViewBestAP::OnActiveConfig(bool active)
{
    // Entering the sub-page only redraws from items_; it does not read again.
    if (active) {
        RequestRender();
    }
}

int ViewBestAP::DrawDetail(QPainter& target, const QRect& rect)
{
    int top = DrawTitleText(target, Info().subTitle, rect.top(), true);
    top = DrawBodyText(target, Info().subDescription, top, true) + Scaled(kGap);
    // Columns follow items_ in the module's order; with no networks, only the subtitle, the
    // description and the networks link are drawn.
    const int columns = items_.empty() ? 0 : Compared();
    const float body = UiFontSizes::Body();
    auto cell = [&](const std::wstring& text, int column, int line, bool bold) {
        const QRectF r(rect.left() + (column < 0 ? 0 : Scaled(kLabelWidth) + column * Scaled(kColumnWidth)),
                       top + line * Scaled(kLineHeight), column < 0 ? Scaled(kLabelWidth) : Scaled(kColumnWidth),
                       Scaled(kLineHeight));
        Wts::DrawTextD2D(target, text, Wts::WtsUtil::FontFace(), body, r, bold ? Qt::black : QColor(68, 68, 68),
                         Wts::kParagraphCenter, Wts::kTextLeading);
    };
    const wchar_t* labels[] = {L"PC_NORVANESETTINGS_APINFO_QUALITY", L"PC_NORVANESETTINGS_APINFO_EXPANSION",
                               L"PC_NORVANESETTINGS_APINFO_ADJACENT", L"PC_NORVANESETTINGS_APINFO_MAXSPEED",
                               L"PC_NORVANESETTINGS_APINFO_AUTHENTICATION", L"PC_NORVANESETTINGS_APINFO_SCORE"};
    if (columns > 0) {
        for (int line = 0; line < 6; ++line) {
            cell(GetLocalizedString(labels[line]), -1, line + 1, true);
        }
        for (int c = 0; c < columns; ++c) {
            const BestAPItem& item = items_[static_cast<size_t>(c)];
            cell(item.ssid, c, 0, true);
            cell(std::to_wstring(item.linkQuality) + L"%", c, 1, false);
            cell(item.ht40 != 0 ? L"40 MHz" : L"20 MHz", c, 2, false);
            // A negative count of overlapping networks shows as 0.
            cell(std::to_wstring(std::max(item.overlapping, 0)), c, 3, false);
            cell(std::to_wstring(item.maxSpeed) + L" MHz", c, 4, false);
            cell(CipherName(item.cipher), c, 5, false);
            cell(Score(item.score), c, 6, false);
        }
        // Seven lines: the SSID line plus six value lines.
        top += 7 * Scaled(kLineHeight);
    }
    const QRect linkRect(rect.left(), top + Scaled(kGap), Scaled(kLinkWidth), Scaled(kLinkHeight));
    networks_.SetPosition(linkRect);
    networks_.Draw(target, linkRect);
    return linkRect.bottom() + 1 + Scaled(kBottomGap) - rect.top();
}

void ViewBestAP::OnMainSwitch(bool on)
{
    // Only the module is written; the list is not read again here.
    GetModule(kModuleType)->SetOnOff(on ? 1 : 0);
    RequestRender();
}

void ViewBestAP::OnControlEvent(int id, intptr_t value)
{
    if (id == kIdList && value != 0) {
        // For the list, the value carries the address of its event.
        OnListEvent(*reinterpret_cast<const ListEvent*>(value));
    } else if (id == kIdNetworks) {
        if (!OpenUri(kNetworksUri)) {
            LogError(L"ViewBestAP::OnLinkClick - ms-availablenetworks: not opened");
        }
    }
}

void ViewBestAP::OnListEvent(const ListEvent& event)
{
    if (event.kind == CtrlBestAPList::kEventInfo) {
        OnDetailLink();
        return;
    }
    if (event.kind == CtrlBestAPList::kEventTimeout) {
        list_.HidePassword();
        return;
    }
    if (event.kind == CtrlBestAPList::kEventDisconnect) {
        // The disconnect runs synchronously on the user-interface thread, and the list is read
        // again right after.
        std::wstring result;
        GetModule(kModuleType)->CustomData(L"Disconnect", result);
        UpdateAPList();
        return;
    }
    if (event.kind != CtrlBestAPList::kEventConnect) {
        return;
    }
    // The network is looked up by SSID in the current items; if a re-read removed it, the request
    // is dropped.
    const auto item = std::find_if(items_.begin(), items_.end(), [&](const BestAPItem& i) { return i.ssid == event.key; });
    if (item == items_.end()) {
        return;
    }
    // adhoc is "1" only for bssType 2; the algorithm codes and the utf8 flag go through as
    // numbers.
    const std::wstring request = SerializeUtil::Map2Json({{L"ssid", item->ssid},
                                                          {L"password", event.password},
                                                          {L"adhoc", item->bssType == 2 ? L"1" : L"0"},
                                                          {L"authAlgorithm", std::to_wstring(item->auth)},
                                                          {L"cipherAlgorithm", std::to_wstring(item->cipher)},
                                                          {L"utf8", std::to_wstring(item->utf8)}});
    // Joining an earlier worker, which may block this thread until its connect ends, ensures only
    // one worker exists. The mutex makes assigning worker_ exclusive with WaitForConnect.
    WaitForConnect();
    list_.SetBusy(true, kConnectTimeoutSeconds);
    QPointer<QWidget> window = GetSafeHwnd();
    const std::wstring name = event.name;
    std::lock_guard<std::mutex> lock(workerMutex_);
    // The worker captures no pointer to the view; it reaches the view only by posting to the
    // window, and only while the window exists.
    worker_ = std::thread([window, name, request] {
        std::wstring data = request;
        GetModule(kModuleType)->CustomData(L"Connect", data);
        if (window) {
            Wts::WtsMessageEvent::Post(window, kMsgConnected, 0, 0, ConnectResult {name, data});
        }
    });
}

void ViewBestAP::OnWlanEvent(const WifiDevice::Event& event)
{
    using Kind = WifiDevice::Event::Kind;
    const std::wstring ssid = SsidText(event.ssid);
    const std::wstring profile = platform::StringConv::Utf8ToWide(event.profileName);
    // ConnectionStart is only logged and returns early; every other kind schedules a re-read.
    switch (event.kind) {
    case Kind::ConnectionStart:
        LogDebug(L"wlan_notification_acm_connection_start:" + profile);
        return;
    case Kind::ScanComplete:
        LogDebug(L"wlan_notification_acm_scan_complete");
        break;
    case Kind::ConnectionFailed: {
        LogError(L"Profile=" + profile);
        LogError(L"SSID=" + ssid);
        LogError(L"WlanReasonCode=" + std::to_wstring(event.reason));
        // The document holds the key: it goes through the same mask as the module's lines.
        LogError(L"ProfileXML=" + CustomDataMask::MaskXmlElement(WirelessNetwork::Instance().ProfileXml(), L"keyMaterial"));
        // The failed profile is deleted by its profile name, or by the SSID when the name is
        // empty. The main dialog gets a notice only if it is open.
        std::wstring name = profile.empty() ? ssid : profile;
        GetModule(kModuleType)->CustomData(L"DeleteProfile", name);
        if (DlgNorvaneSettings* window = DlgNorvaneSettings::Current()) {
            Wts::WtsMessageEvent::Post(window->GetSafeHwnd(), SETTINGS_MSG_NOTICE, 0, 0,
                                       GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_OSD_FAIL"));
        }
        list_.SetKeyError(ssid);
        break;
    }
    default:
        break;
    }
    ScheduleUpdate();
}

intptr_t ViewBestAP::OnMessage(Wts::WtsMessageEvent& message)
{
    if (message.Message() == kMsgWlanEvent) {
        // A payload of another type is ignored, but the message still counts as handled.
        if (const auto* event = std::any_cast<WifiDevice::Event>(&message.Payload())) {
            OnWlanEvent(*event);
        }
        return 0;
    }
    if (message.Message() == kMsgConnected) {
        // The worker has already posted, so this join returns quickly and frees worker_ for the
        // next connect.
        WaitForConnect();
        list_.SetBusy(false);
        if (const auto* result = std::any_cast<ConnectResult>(&message.Payload())) {
            LogDebug(L"ViewBestAP::OnConnect " + result->name + L" - " + result->result);
            // A result of "0" is a success; any other text marks that network's key as wrong. The
            // list is read again in both cases.
            if (result->result != L"0") {
                // Refused before any attempt (a profile that cannot be built, no interface).
                list_.SetKeyError(result->name);
            }
        }
        UpdateAPList();
        return 0;
    }
    return ViewBase::OnMessage(message);
}

void ViewBestAP::OnEvent(const std::wstring& name, const std::wstring& /*data*/)
{
    if (name == L"OnMove") {
        list_.OnMove();
    }
}

// Blocks the calling thread until a running connect finishes; with no worker, it returns at once.
void ViewBestAP::WaitForConnect()
{
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (worker_.joinable()) {
        worker_.join();
    }
}

void ViewBestAP::CollectFocusables()
{
    // The focus order follows the drawing order: the toggle, then the list's own controls, then
    // the detail link.
    Wts::FocusManager::Instance().Add(&toggle_);
    list_.CollectFocusables();
    Wts::FocusManager::Instance().Add(&link_);
}
