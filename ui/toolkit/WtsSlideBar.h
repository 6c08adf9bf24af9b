#pragma once

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsColor.h"
#include "ui/toolkit/WtsToolTip.h"

#include <string>
#include <vector>

namespace Wts {

// The stepped slider: n positions across the client width (step 0 at x = 1,
// the last at width - 2, step i at i x width / (n - 1)), a thumb that follows
// the pointer while pressed and snaps to the nearest step on release, and a
// value bubble with the label of the step under the thumb. A new step chosen
// by the user (pointer or Left / Right) posts WTS_MSG_SLIDERBAR_CLICK with the
// step index.
class WtsSlideBar : public WtsBase {
public:
    WtsSlideBar();

    void SetStepCount(int count);
    int GetStepCount() const { return stepCount_; }
    // Selects a step from code (no notification) and moves the thumb there.
    void SetSelectedStep(int step);
    int GetSelectedStep() const { return selected_; }
    void SetStepLabels(const std::vector<std::wstring>& labels) { labels_ = labels; }
    void SetBubbleFontSize(int baseSize);

    // The x of every step and of the thumb centre, client coordinates.
    const std::vector<float>& GetStepPositions();
    float GetThumbPosition();
    // The step nearest to x; a tie goes to the lower step.
    int NearestStep(float x);
    WtsToolTip& Bubble() { return bubble_; }

    uint32_t GetNotifyMessage() const override { return WTS_MSG_SLIDERBAR_CLICK; }
    void DrawGdiPlus(QPainter& graphics, const QRect& rect, int state) override;
    bool OnMouseMoveHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonDownHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonUpHook(unsigned flags, const QPoint& point) override;
    void OnKey(int virtualKey) override;
    std::wstring GetAccessibleName() const override;
    // Space does nothing on a slider (Left and Right move it).
    DefaultAction GetDefaultAction() const override { return DefaultAction::kNone; }

protected:
    void OnCreate() override;
    void OnSize(int width, int height) override;

private:
    // Recomputes the step positions for width and puts the thumb on the selected step.
    void LayoutSteps(int width);
    void EnsureLayout();
    void ShowBubble(int x);

    WtsToolTip bubble_;
    int bubbleFontSize_ = 16;
    int stepCount_ = 5;
    int selected_ = 0;
    int stepBeforePress_ = 0;
    float thumbPosition_ = 0;
    int layoutWidth_ = -1;
    std::vector<float> positions_;
    std::vector<std::wstring> labels_;
    WtsColor thumbNormal_{0xFF0C7DCCu};
    WtsColor thumbHover_{0xFF171717u};
    WtsColor thumbPressed_{0xFFCCCCCCu};
    WtsColor trackLeft_{0xFF0C7DCCu};
    WtsColor trackRightNormal_{0xFF999999u};
    WtsColor trackRightPressed_{0xFF999999u};
    WtsColor trackRightHover_{0xFF666666u};
};

}  // namespace Wts
