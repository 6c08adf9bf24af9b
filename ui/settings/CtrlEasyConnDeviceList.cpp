/*
 * Shows the paired earphones as a heading and one row per device, and turns a click on a row into
 * a connect or disconnect request. Drawing lays the rows out below the heading and keeps their
 * rects relative to the control. The mouse hooks hit-test those rects, so hover, press and click
 * depend on the layout from the last draw. A released click queues a request and wakes a single
 * worker thread, started on the first request, which sends queued requests one at a time outside
 * the lock. pending_ counts requests not yet sent, so WaitForRequests can wait for the queue to
 * drain, and the destructor stops and joins the worker.
 */
#include "ui/settings/CtrlEasyConnDeviceList.h"

#include "foundation/LocalizedString.h"
#include "foundation/UiFontSizes.h"
#include "messaging/EventHelper.h"
#include "ui/toolkit/WtsImageLibrary.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>

#include <algorithm>
#include <chrono>

using namespace Wts;

namespace {

constexpr float kHeadingHeight = 32.0f;
constexpr float kRowHeight = 60.0f;
constexpr float kIconOffset = 10.0f;
constexpr float kIconOffsetTop = 8.0f;
constexpr float kIconSize = 44.0f;
constexpr float kTextLeft = 64.0f;
constexpr int kRowIcon = 2060;

// Truncates toward zero: at Scale 1.25 a base of 22 gives 27.
int Scaled(float base) { return static_cast<int>(base * WtsBase::Scale()); }

// Maps a row's status text to its localized-string key; any other status gives nullptr, and the
// row's second line is then drawn empty.
const wchar_t* StatusKey(const std::wstring& status)
{
    if (status == L"Connected") {
        return L"PC_NORVANESETTINGS_EASYPAIR_CONNECTED";
    }
    if (status == L"Paired") {
        return L"PC_NORVANESETTINGS_EASYPAIR_PAIRED";
    }
    if (status == L"Connecting") {
        return L"PC_NORVANESETTINGS_EASYPAIR_CONNECTING";
    }
    if (status == L"Disconnecting") {
        return L"PC_NORVANESETTINGS_EASYPAIR_DISCONNECTING";
    }
    return nullptr;
}

}  // namespace

CtrlEasyConnDeviceList::~CtrlEasyConnDeviceList()
{
    {
        // stopping_ is set under the lock so the worker cannot miss it between checking its wait
        // predicate and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The worker exists only after the first request; join waits for it to send whatever is still
    // queued, since it returns only on an empty queue.
    if (worker_.joinable()) {
        worker_.join();
    }
}

void CtrlEasyConnDeviceList::AddRow(const EasyConnRow& row)
{
    rows_.push_back(row);
    // Rows always start in the normal state, whatever state the caller passed.
    rows_.back().state = 0;
}

void CtrlEasyConnDeviceList::Clear() { rows_.clear(); }

int CtrlEasyConnDeviceList::Height() const
{
    // One row's room is kept even with no rows, for the fallback text: at Scale 1.5 that is 48 +
    // 90 = 138, and three rows give 48 + 270 = 318.
    return Scaled(kHeadingHeight) + Scaled(kRowHeight) * static_cast<int>(std::max<size_t>(rows_.size(), 1));
}

void CtrlEasyConnDeviceList::Layout(int width)
{
    // Rows stack under the heading at a fixed height in control-relative positions; DrawD2D shifts
    // them by its rect's top-left only for painting.
    int top = Scaled(kHeadingHeight);
    for (EasyConnRow& row : rows_) {
        row.rect = QRect(0, top, width, Scaled(kRowHeight));
        top += Scaled(kRowHeight);
    }
}

int CtrlEasyConnDeviceList::RowAt(const QPoint& point) const
{
    // Returns the first row whose last laid-out rect holds the point, or -1; before any draw every
    // rect is empty and nothing is hit.
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].rect.contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CtrlEasyConnDeviceList::DrawD2D(QPainter& target, const QRect& rect, int /*state*/)
{
    // Layout runs on each draw so the hit-test rects follow the current width.
    Layout(rect.width());
    const QRectF heading(rect.left(), rect.top(), rect.width(), Scaled(kHeadingHeight));
    DrawTextD2D(target, GetLocalizedString(L"PC_NORVANESETTINGS_QUICKCONNECT_PAIREDDEV"), WtsUtil::FontFace(),
                UiFontSizes::Body(), heading, Qt::black, kParagraphNear, kTextLeading);
    // With no rows only the fallback text is drawn, in the one row of room that Height reserves.
    if (rows_.empty()) {
        const QRectF text(rect.left(), rect.top() + Scaled(kHeadingHeight), rect.width(), Scaled(kRowHeight));
        DrawTextD2D(target, GetLocalizedString(L"PC_NORVANESETTINGS_EASYPAIR_LIST_FAIL"), WtsUtil::FontFace(),
                    UiFontSizes::Body(), text, QColor(100, 100, 100), kParagraphNear, kTextLeading);
        return;
    }
    for (const EasyConnRow& row : rows_) {
        const QRect r = row.rect.translated(rect.topLeft());
        // Hover tints the row at alpha 26 and a press at 51; normal rows stay unfilled.
        if (row.state == 1 || row.state == 2) {
            target.fillRect(r, QColor(100, 100, 100, row.state == 1 ? 26 : 51));
        }
        if (const QImage* icon = WtsImageLibrary::Instance().GetImage(kRowIcon)) {
            target.drawImage(QRect(r.left() + Scaled(kIconOffset), r.top() + Scaled(kIconOffsetTop), Scaled(kIconSize),
                                   Scaled(kIconSize)),
                             *icon);
        }
        const QRectF name(r.left() + Scaled(kTextLeft), r.top() + Scaled(kIconOffsetTop), r.width() - Scaled(kTextLeft),
                          Scaled(22));
        DrawTextD2D(target, row.name, WtsUtil::FontFace(), UiFontSizes::Body(), name, Qt::black, kParagraphNear,
                    kTextLeading);
        const wchar_t* key = StatusKey(row.status);
        DrawTextD2D(target, key != nullptr ? GetLocalizedString(key) : std::wstring(), WtsUtil::FontFace(),
                    UiFontSizes::Body(), name.translated(0, Scaled(24)), QColor(100, 100, 100), kParagraphNear,
                    kTextLeading);
    }
}

bool CtrlEasyConnDeviceList::OnMouseMoveHook(unsigned /*flags*/, const QPoint& point)
{
    for (const EasyConnRow& row : rows_) {
        if (row.state == 2) {
            return false;  // a row is held: moves change nothing until the button comes up
        }
    }
    // A point outside the client rect clears hover on every row; a render is requested only when
    // some row's state actually changed.
    const bool inside = GetClientRect().contains(point);
    bool changed = false;
    for (EasyConnRow& row : rows_) {
        const int state = inside && row.rect.contains(point) ? 1 : 0;
        changed = changed || row.state != state;
        row.state = state;
    }
    if (changed) {
        RequestRender();
    }
    return false;
}

bool CtrlEasyConnDeviceList::OnLButtonDownHook(unsigned /*flags*/, const QPoint& point)
{
    const int index = RowAt(point);
    // Any row under the pointer becomes pressed, with no need to have been hovered first.
    if (index >= 0) {
        rows_[static_cast<size_t>(index)].state = 2;
        RequestRender();
    }
    return false;
}

bool CtrlEasyConnDeviceList::OnLButtonUpHook(unsigned /*flags*/, const QPoint& point)
{
    const int index = RowAt(point);
    for (size_t i = 0; i < rows_.size(); ++i) {
        EasyConnRow& row = rows_[i];
        // Only the row that was pressed and is still under the pointer acts. Rows already
        // Connecting or Disconnecting fall through, so repeated clicks send no second request. The
        // new status shows at once, before the request is sent.
        if (row.state == 2 && static_cast<int>(i) == index) {
            if (row.status == L"Connected") {
                row.status = L"Disconnecting";
                Ask(L"DISCONNECT", row.id);
            } else if (row.status == L"Paired") {
                row.status = L"Connecting";
                Ask(L"CONNECT", row.id);
            }
        }
        // Every row, acted on or not, goes back to normal, which clears both the press and any
        // hover.
        row.state = 0;
    }
    RequestRender();
    return false;
}

void CtrlEasyConnDeviceList::Ask(const std::wstring& key, int id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The device id travels as decimal text: id 3 is sent as "3".
    requests_.push_back({key, std::to_wstring(id)});
    // pending_ rises here and falls only after the worker has sent the request, so WaitForRequests
    // also covers requests still in flight.
    ++pending_;
    // The worker is started lazily on the first request, and later requests reuse it.
    if (!worker_.joinable()) {
        worker_ = std::thread([this] { Work(); });
    }
    wake_.notify_all();
}

void CtrlEasyConnDeviceList::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        // Sleeps until a request arrives or the destructor sets stopping_; requests still queued
        // are sent even after stopping_ is set.
        wake_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
        if (requests_.empty()) {
            return;  // stopping, nothing left to ask
        }
        const Request request = requests_.front();
        requests_.pop_front();
        // The lock is dropped for the send so that Ask on the user-interface thread is not held up
        // while the service call runs.
        lock.unlock();
        EventHelper::Instance().CustomData(kModuleType, request.key, request.value);
        lock.lock();
        --pending_;
        // Wakes WaitForRequests so it checks pending_ again.
        wake_.notify_all();
    }
}

bool CtrlEasyConnDeviceList::WaitForRequests(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true once every queued request has been sent, or false if timeoutMs passes first.
    return wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return pending_ == 0; });
}
