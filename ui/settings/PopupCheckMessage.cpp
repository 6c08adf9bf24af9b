/*
 * Shows a popup message with a check box under the text and reports the box's state back through
 * the record's data. Setup stores the record and caption before any window exists. CreateControls
 * then builds the box from that stored state, and DrawBody places it under the laid-out message on
 * each render. Clicks arrive as a check box message that keeps checked_ in step. StoreTick is a
 * static helper that a view calls with the close event to save the result.
 */
#include "ui/settings/PopupCheckMessage.h"

#include "foundation/DisplayScale.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>

#include <cmath>
#include <map>

using namespace Wts;

void PopupCheckMessage::Setup(const PopupRecord& record, const std::wstring& checkText)
{
    record_ = record;
    checkText_ = checkText;
    checked_ = true;
    check_.SetCaption(checkText);
    check_.SetChecked(true);
}

PopupRecord& PopupCheckMessage::GetInfo()
{
    // While the box has a window, its own state is read; otherwise checked_ gives the answer, so
    // an unticked box still yields "0" after close.
    record_.data = (check_.IsWindow() ? check_.IsChecked() : checked_) ? L"1" : L"0";
    return record_;
}

void PopupCheckMessage::CreateControls()
{
    extraBodyHeight_ = Scaled(44);
    check_.Create(GetSafeHwnd(), kIdCheck);
    check_.SetCaption(checkText_);
    check_.SetBackground(WtsColor(0xFFF1F1F1u));
    check_.SetChecked(checked_);
}

bool PopupCheckMessage::DrawBody(QPainter& target, const QRect& rect)
{
    const QRectF covered = DrawTextD2D(target, record_.message, WtsUtil::FontFace(), bodySize_, QRectF(rect),
                                       MakeColor(100, 0, 0, 0), kParagraphNear, kTextLeading);
    // The box starts 12 scaled units below the bottom of the drawn text, or below the rect's top
    // when no text was covered.
    const int top = (covered.isEmpty() ? rect.top() : static_cast<int>(std::ceil(covered.bottom()))) + Scaled(12);
    // A 12-unit margin is also kept above the rect's bottom, and the height never drops below 1.
    const QRect box(rect.left(), top, rect.width(), std::max(1, rect.bottom() + 1 - Scaled(12) - top));
    check_.SetPosition(box);
    check_.Draw(target, box);
    return true;
}

std::vector<WtsBase*> PopupCheckMessage::FocusOrder()
{
    std::vector<WtsBase*> order = PopupBase::FocusOrder();
    if (check_.IsWindow()) {
        order.insert(order.begin(), &check_);
    }
    return order;
}

intptr_t PopupCheckMessage::OnMessage(WtsMessageEvent& message)
{
    if (message.Message() == WTS_MSG_CHECKBOX_CLICK) {
        // LParam carries the new tick state; the redraw shows it at once.
        checked_ = message.LParam() != 0;
        Render();
        return 0;
    }
    return PopupBase::OnMessage(message);
}

bool PopupCheckMessage::StoreTick(const std::wstring& name, const std::wstring& data, int popupId,
                                  const std::wstring& section, const std::wstring& key)
{
    if (name != L"OnPopupClose") {
        return false;
    }
    const std::map<std::wstring, std::wstring> record = SerializeUtil::Json2Map(data);
    auto id = record.find(L"Id");
    // A missing Id, or the Id of another popup, leaves the setting untouched.
    if (id == record.end() || EventHelper::TextToInt(id->second) != popupId) {
        return false;
    }
    // Only a tick counts: anything but "1" is stored as "0".
    auto value = record.find(L"Data");
    SettingsDataBase::Set(section, key, value != record.end() && value->second == L"1" ? L"1" : L"0");
    return true;
}
