#pragma once

#include "ui/settings/CustomEdit.h"

#include <QWidget>

#include <array>
#include <functional>
#include <string>

// An IPv4 address entry: four fields of 0 to 255 with dots between them, on
// white and without a border. A blank field reads as 0.
class CustomIPAddrCtrl : public QWidget {
public:
    explicit CustomIPAddrCtrl(QWidget* parent);

    // "%d.%d.%d.%d" of the four fields.
    std::wstring Text() const;
    // Up to four dot-separated numbers; missing ones leave their fields blank.
    void SetText(const std::wstring& text);
    void FocusFirst();
    CustomEdit& Field(int index) { return *fields_[static_cast<size_t>(index)]; }

    std::function<void(int step)> onTab;
    std::function<void()> onChanged;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<CustomEdit*, 4> fields_ {};
};
