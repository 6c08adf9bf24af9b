/*
 * Edits a wired network profile in a popup with six entry fields and saves it through a request to
 * a service. SetAdd or SetEdit fills initial_ before showing, and CreateControls copies that into
 * newly made entries. DrawBody lays out the labels and moves the entries into place on every
 * render. OnOk collects the entries into a profile map, merged over the stored profile in edit
 * mode, and sends it. It closes on an answer of 0; any other answer keeps the popup open with
 * error_ set and a redraw.
 */
#include "ui/settings/PopupWiredNetwork.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/UiFontSizes.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "messaging/SerializeUtil.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>

#include <map>

using namespace Wts;

namespace {

constexpr int kModuleType = 18;
// Layout in unscaled units: each field takes an 84-high block, with its label ending 22 below the
// block's top, then a 10 gap and a 32-high entry; the message line under all fields is 40 high.
constexpr float kFieldBlock = 84.0f;
constexpr float kLabelTop = 22.0f;
constexpr float kLabelHeight = 20.0f;
constexpr float kEntryGap = 10.0f;
constexpr float kEntryHeight = 32.0f;
constexpr float kMessageHeight = 40.0f;

// Indexed like kMembers, one slot per field, with index 0 the name, which CreateControls makes a
// plain text entry and the others address entries.
constexpr const wchar_t* kLabelKeys[PopupWiredNetwork::kFields] = {
    L"PC_NORVANESETTINGS_POPUP_WIRED_NAME",    L"PC_NORVANESETTINGS_POPUP_WIRED_IP",
    L"PC_NORVANESETTINGS_POPUP_WIRED_SUBNET",  L"PC_NORVANESETTINGS_POPUP_WIRED_GATEWAY",
    L"PC_NORVANESETTINGS_POPUP_WIRED_DNS1",    L"PC_NORVANESETTINGS_POPUP_WIRED_DNS2"};
constexpr const wchar_t* kMembers[PopupWiredNetwork::kFields] = {
    L"ProfileName", L"IpAddress", L"SubnetMask", L"Gateway", L"PrimaryDnsServer", L"SecondaryDnsServer"};

// The message of a refusal; empty for a code without one.
std::wstring MessageOf(int code)
{
    // Several codes can share one message, for example 116 and 202; a code not listed gives an
    // empty string.
    switch (code) {
    case 111: return GetLocalizedString(L"PC_NORVANESETTINGS_ERROR_WIRED_NAME");
    case 115: return GetLocalizedString(L"PC_NORVANESETTINGS_ERROR_WIRED_FAIL");
    case 116:
    case 202: return GetLocalizedString(L"PC_NORVANESETTINGS_ERROR_WIRED_SUBNET");
    case 200: return GetLocalizedString(L"PC_NORVANESETTINGS_ERROR_WIRED_IP");
    case 201: return GetLocalizedString(L"PC_NORVANESETTINGS_ERROR_WIRED_GATEWAY");
    case 203: return GetLocalizedString(L"PC_NORVANESETTINGS_ERROR_WIRED_DNS1");
    case 204: return GetLocalizedString(L"PC_NORVANESETTINGS_ERROR_WIRED_DNS2");
    default: return std::wstring();
    }
}

bool IsNumber(const std::wstring& text)
{
    // Accepts only 1 to 9 digits, so the value is at most 999999999 and fits an int; "", "-1" or
    // "12a" fail.
    return !text.empty() && text.size() < 10 && text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

}  // namespace

PopupWiredNetwork::PopupWiredNetwork() = default;

void PopupWiredNetwork::SetAdd(const std::wstring& currentInfo)
{
    edit_ = false;
    stored_.clear();
    std::map<std::wstring, std::wstring> info = SerializeUtil::Json2Map(currentInfo);
    // In add mode the name starts empty and the other fields come from the adapter info; a member
    // missing there reads as empty, because operator[] inserts a default value.
    for (int i = 0; i < kFields; ++i) {
        initial_[static_cast<size_t>(i)] = i == 0 ? std::wstring() : info[kMembers[i]];
    }
}

void PopupWiredNetwork::SetEdit(const std::wstring& profile)
{
    edit_ = true;
    // The whole stored profile is kept so that OnOk can send back its other members unchanged.
    stored_ = profile;
    std::map<std::wstring, std::wstring> map = SerializeUtil::Json2Map(profile);
    for (int i = 0; i < kFields; ++i) {
        initial_[static_cast<size_t>(i)] = map[kMembers[i]];
    }
}

PopupRecord& PopupWiredNetwork::GetInfo()
{
    record_.id = kId;
    // The title follows the mode; the message stays empty because DrawBody draws the whole body.
    record_.title = GetLocalizedString(edit_ ? L"PC_NORVANESETTINGS_POPUP_WIRED_EDIT" : L"PC_NORVANESETTINGS_WIRED_ADD");
    record_.okText = GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_SAVE");
    record_.cancelText = GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_CANCEL");
    record_.message.clear();
    return record_;
}

void PopupWiredNetwork::CreateControls()
{
    minWidth_ = Scaled(504);
    // The body grows by six field blocks plus the message line: at scale 1 that is 6*84+40 = 544.
    extraBodyHeight_ = kFields * Scaled(kFieldBlock) + Scaled(kMessageHeight);
    error_.clear();
    // Each showing starts with no message and no answer code.
    lastCode_ = -1;
    for (int i = 0; i < kFields; ++i) {
        // New entries are made on the popup's window each time; QPointer in fields_ reads as null
        // once Qt destroys them.
        auto* field = new DlgEdit(GetSafeHwnd(), i == 0 ? DlgEdit::kText : DlgEdit::kAddress);
        if (i == 0) {
            field->SetMaxLength(kNameLength);
        }
        field->SetText(initial_[static_cast<size_t>(i)]);
        field->show();
        fields_[static_cast<size_t>(i)] = field;
        labels_[static_cast<size_t>(i)] = GetLocalizedString(kLabelKeys[i]);
    }
    // Tab goes round: the name's previous field is the secondary DNS.
    for (int i = 0; i < kFields; ++i) {
        // For i = 0 the previous index is (0+5)%6 = 5 and the next is 1; for i = 5 the next index
        // wraps to 0.
        fields_[static_cast<size_t>(i)]->SetNeighbours(fields_[static_cast<size_t>((i + kFields - 1) % kFields)],
                                                       fields_[static_cast<size_t>((i + 1) % kFields)]);
    }
    fields_[0]->Focus();
}

bool PopupWiredNetwork::DrawBody(QPainter& target, const QRect& rect)
{
    for (int i = 0; i < kFields; ++i) {
        const int top = rect.top() + i * Scaled(kFieldBlock);
        // At scale 1 the label spans the block's top+2 to top+22.
        const QRectF label(rect.left(), top + Scaled(kLabelTop) - Scaled(kLabelHeight), rect.width(),
                           Scaled(kLabelHeight));
        DrawTextD2D(target, labels_[static_cast<size_t>(i)], WtsUtil::FontFace(), bodySize_, label,
                    MakeColor(100, 0, 0, 0), kParagraphNear, kTextLeading);
        // The entry sits kEntryGap under the label, at top+32 to top+64 at scale 1; the widget is
        // moved there on each render over a white fill.
        const QRect entry(rect.left(), static_cast<int>(label.bottom()) + Scaled(kEntryGap), rect.width(),
                          Scaled(kEntryHeight));
        if (DlgEdit* field = fields_[static_cast<size_t>(i)].data()) {
            field->setGeometry(entry);
        }
        target.fillRect(entry, Qt::white);
    }
    // The message line is drawn only when there is one, below the last field block.
    if (!error_.empty()) {
        const QRectF message(rect.left(), rect.top() + kFields * Scaled(kFieldBlock), rect.width(),
                             Scaled(kMessageHeight));
        DrawTextD2D(target, error_, WtsUtil::FontFace(), bodySize_, message, MakeColor(100, 200, 0, 0), kParagraphNear,
                    kTextLeading);
    }
    return true;
}

bool PopupWiredNetwork::KeyForField(QObject* target, int virtualKey)
{
    // Enter and Escape always go to the popup, so they still mean Save and Cancel from inside an
    // entry.
    if (virtualKey == VK_RETURN || virtualKey == VK_ESCAPE) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(target);
    for (const QPointer<DlgEdit>& field : fields_) {
        // A key belongs to a field when its target is the entry itself or any widget inside it.
        if (field && widget != nullptr && (field.data() == widget || field->isAncestorOf(widget))) {
            return true;
        }
    }
    return false;
}

bool PopupWiredNetwork::OnOk()
{
    // In edit mode the stored profile is the base, so members the entries don't cover are sent
    // back as they were.
    std::map<std::wstring, std::wstring> profile = edit_ ? SerializeUtil::Json2Map(stored_)
                                                         : std::map<std::wstring, std::wstring>();
    for (int i = 0; i < kFields; ++i) {
        if (!fields_[static_cast<size_t>(i)]) {
            // An entry already destroyed ends OnOk with true, which closes the popup without
            // sending anything.
            return true;
        }
        profile[kMembers[i]] = fields_[static_cast<size_t>(i)]->GetText();
    }
    // A new profile with an empty name takes its IP address as the name.
    if (!edit_ && profile[L"ProfileName"].empty()) {
        profile[L"ProfileName"] = profile[L"IpAddress"];
    }
    MsgEngine request;
    request.module = EventHelper::ModuleTypeName(kModuleType);
    request.function = L"CustomData";
    request.dataKey = edit_ ? L"EditProfile" : L"AddProfile";
    request.dataValue = SerializeUtil::Map2Json(profile);
    const uint32_t status = MsgSender::SendJson(PipeName::FromReceiver(EventHelper::kServiceReceiver), request);
    // Saved only when the service said so with a number: anything else keeps the entries.
    if (status != 0 || request.received != L"1" || !IsNumber(request.dataValue)) {
        // The logged answer is cut to its first 40 characters; lastCode_ -1 marks that no code was
        // received.
        LogError(L"PopupWiredNetwork::OnOk - the profile was not saved, status=" + std::to_wstring(status) +
                 L", answer=" + request.dataValue.substr(0, 40));
        lastCode_ = -1;
        error_ = GetLocalizedString(L"PC_NORVANESETTINGS_ERROR_WIRED_NOT_SAVED");
        Render();
        return false;
    }
    // The answer has passed the digits check above; code 0 means saved, and returning true closes
    // the popup.
    lastCode_ = EventHelper::TextToInt(request.dataValue);
    if (lastCode_ == 0) {
        return true;
    }
    // Any other code keeps the popup open showing that code's message, for example 203 shows the
    // text under the DNS1 error key.
    error_ = MessageOf(lastCode_);
    Render();
    return false;
}
