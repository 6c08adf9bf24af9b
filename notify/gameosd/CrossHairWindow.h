#pragma once

#include <QWidget>

// The crosshair: a small click-through window in the middle of the primary
// screen with a cross and a dot, above every other window.
class CrossHairWindow : public QWidget {
public:
    static constexpr int kSize = 48;

    CrossHairWindow();
    void ShowCentred();

protected:
    void paintEvent(QPaintEvent* event) override;
};
