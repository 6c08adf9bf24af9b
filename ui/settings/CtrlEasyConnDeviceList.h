#pragma once

#include "ui/toolkit/WtsBase.h"

#include <QRect>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One pair of paired earphones as the list shows it.
struct EasyConnRow {
    int id = 0;               // the companion's device index
    std::wstring name;
    std::wstring status;      // "Connected", "Paired", "Connecting" or "Disconnecting"
    uint8_t kind = 0;
    QRect rect;
    int state = 0;            // 0 normal, 1 hover, 2 pressed
};

// The paired earphones under the heading "Paired devices": icon, name and
// status per row, "PC_NORVANESETTINGS_EASYPAIR_LIST_FAIL" without rows. A click
// on a connected row asks the system-support service to disconnect it
// ("DISCONNECT", module type 37), on a paired row to connect it ("CONNECT"),
// and shows "Disconnecting" / "Connecting" meanwhile. The requests run on the
// list's own worker, one after another, never on the user-interface thread;
// the worker ends with the list.
class CtrlEasyConnDeviceList : public Wts::WtsBase {
public:
    static constexpr uint32_t kNotifyMessage = 1046;
    static constexpr int kModuleType = 37;

    CtrlEasyConnDeviceList() = default;
    ~CtrlEasyConnDeviceList() override;

    void AddRow(const EasyConnRow& row);
    void Clear();
    const std::vector<EasyConnRow>& Rows() const { return rows_; }
    // The heading (32) and 60 per row; one row's room for the text without rows.
    int Height() const;
    // Waits until the requests made so far are answered (tests), at most timeoutMs.
    bool WaitForRequests(int timeoutMs);

    bool UsesDirect2D() const override { return true; }
    uint32_t GetNotifyMessage() const override { return kNotifyMessage; }
    void DrawD2D(QPainter& target, const QRect& rect, int state) override;
    bool OnMouseMoveHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonDownHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonUpHook(unsigned flags, const QPoint& point) override;

private:
    struct Request {
        std::wstring key;
        std::wstring value;
    };
    int RowAt(const QPoint& point) const;
    void Layout(int width);
    void Ask(const std::wstring& key, int id);
    void Work();

    std::vector<EasyConnRow> rows_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> requests_;
    int pending_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};
