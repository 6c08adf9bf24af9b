#include "ui/settings/DlgEdit.h"

#include "ui/settings/CustomEdit.h"
#include "ui/settings/CustomIPAddrCtrl.h"

#include <QApplication>
#include <QHBoxLayout>

DlgEdit::DlgEdit(QWidget* parent, Mode mode) : QWidget(parent), mode_(mode)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(9, 0, 9, 0);
    if (mode == kAddress) {
        address_ = new CustomIPAddrCtrl(this);
        address_->onTab = [this](int step) { Step(step); };
        address_->onChanged = [this] {
            if (onChanged) {
                onChanged();
            }
        };
        layout->addWidget(address_);
    } else {
        edit_ = new CustomEdit(this);
        if (mode == kPassword) {
            edit_->setEchoMode(QLineEdit::Password);
        }
        edit_->onTab = [this](int step) { Step(step); };
        edit_->onChanged = [this] {
            if (onChanged) {
                onChanged();
            }
        };
        layout->addWidget(edit_);
    }
}

void DlgEdit::SetNeighbours(DlgEdit* previous, DlgEdit* next)
{
    previous_ = previous;
    next_ = next;
}

std::wstring DlgEdit::GetText() const
{
    return address_ != nullptr ? address_->Text() : edit_->text().toStdWString();
}

void DlgEdit::SetText(const std::wstring& text)
{
    if (GetText() == text) {
        return;
    }
    if (address_ != nullptr) {
        address_->SetText(text);
    } else {
        edit_->setText(QString::fromStdWString(text));
    }
}

void DlgEdit::SetMaxLength(int length)
{
    if (edit_ != nullptr) {
        edit_->setMaxLength(length);
    }
}

void DlgEdit::Focus()
{
    if (address_ != nullptr) {
        address_->FocusFirst();
    } else {
        edit_->setFocus();
    }
}

bool DlgEdit::HasFocusInside() const
{
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && isAncestorOf(focused);
}

void DlgEdit::Step(int step)
{
    if (DlgEdit* target = step > 0 ? next_ : previous_) {
        target->Focus();
    }
}
