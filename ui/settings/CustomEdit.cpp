/*
 * A frameless line edit that takes Tab, Shift+Tab, Escape and Enter away from QLineEdit's default
 * handling and reports them, along with text changes, through the optional onTab, onEnter and
 * onChanged callbacks.
 */
#include "ui/settings/CustomEdit.h"

#include <QKeyEvent>

CustomEdit::CustomEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    // onChanged is looked up on every change, so it may be set or cleared after construction.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (onChanged) {
            onChanged();
        }
    });
}

bool CustomEdit::event(QEvent* event)
{
    // Tab is ours, not the focus chain's.
    if (event->type() == QEvent::KeyPress) {
        // The press is caught here because QWidget::event would otherwise move focus on Tab before
        // keyPressEvent runs.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CustomEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Without onEnter, Enter falls through to QLineEdit's own handling.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && onEnter) {
        event->accept();
        onEnter();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CustomEdit::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        event->accept();
        if (onTab) {
            // Shift+Tab may arrive as Backtab or as Tab with Shift held; either gives -1, and a
            // plain Tab gives 1.
            const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
            onTab(back ? -1 : 1);
        }
        return;
    }
    QLineEdit::keyReleaseEvent(event);
}
