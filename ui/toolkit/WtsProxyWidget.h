#pragma once

#include <QWidget>

namespace Wts {

class WtsWindow;

// The window of a WtsWindow object: takes no focus on its own (focus moves
// through FocusManager), tracks the mouse for hover, paints nothing unless its
// owner paints its own window, and hands every event to the owner.
class WtsProxyWidget : public QWidget {
public:
    WtsProxyWidget(WtsWindow* owner, QWidget* parent, Qt::WindowFlags flags);
    ~WtsProxyWidget() override;

    WtsWindow* Owner() const { return owner_; }
    // The owner is going away: no handler may run any more.
    void DetachOwner() { owner_ = nullptr; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    WtsWindow* owner_;
};

}  // namespace Wts
