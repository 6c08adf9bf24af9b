#pragma once

#include <QLineEdit>

#include <functional>

// A single-line entry without a frame of its own. A released Tab asks its
// owner for the next field (Shift+Tab the previous one) and is consumed, so
// the window's own Tab handling never sees it; a text change is reported.
// Escape is consumed (the field's owner decides what closes).
class CustomEdit : public QLineEdit {
public:
    explicit CustomEdit(QWidget* parent);

    // step: +1 next field, -1 previous field.
    std::function<void(int step)> onTab;
    std::function<void()> onChanged;
    // Enter or Return: consumed when set (the password entry of a list connects).
    std::function<void()> onEnter;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
};
