/*
 * Builds a white box around either one CustomEdit or one CustomIPAddrCtrl, chosen by the mode,
 * plus an eye button in password mode. The inner widget's Tab steps go to Step, which focuses the
 * neighbour given to SetNeighbours, and its text changes leave through onChanged. The eye calls
 * the private Reveal on a left press and again on the matching release, so the password shows only
 * while the button is held; resizeEvent keeps the eye pinned to the right edge above the entry.
 */
#include "ui/settings/DlgEdit.h"

#include "ui/settings/CustomEdit.h"
#include "ui/settings/CustomIPAddrCtrl.h"

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsImageLibrary.h"
#include "ui/toolkit/WtsResources.h"

#include <QApplication>
#include <algorithm>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kEyeWidth = 22;
constexpr int kEyeInset = 5;
constexpr int kEyeImage = 2003;

// Multiplies by the toolkit scale and truncates: kEyeWidth 22 at scale 1.5 gives 33.
int Scaled(int base) { return static_cast<int>(static_cast<float>(base) * Wts::WtsBase::Scale()); }

}  // namespace

// The eye of the password mode: hover fills it grey 218 at 60 %, a press
// opaque grey 218 (grey 37 in high contrast); the eye picture lies over it.
class DlgEditEyeButton : public QWidget {
public:
    // With no focus policy, a click on the eye leaves the keyboard focus in the password entry.
    explicit DlgEditEyeButton(DlgEdit* owner) : QWidget(owner), owner_(owner)
    {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
    }

    bool Pressed() const { return pressed_; }
    bool Hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* /*event*/) override
    {
        hovered_ = true;
        update();
    }
    void leaveEvent(QEvent* /*event*/) override
    {
        hovered_ = false;
        update();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            return;
        }
        pressed_ = true;
        owner_->Reveal(true);
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release without a left press on the eye is ignored, so Reveal(false) only ever follows
        // Reveal(true).
        if (event->button() != Qt::LeftButton || !pressed_) {
            return;
        }
        pressed_ = false;
        owner_->Reveal(false);
        update();
    }
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        if (pressed_) {
            painter.fillRect(rect(), Wts::IsHighContrast() ? QColor(37, 37, 37) : QColor(218, 218, 218));
        } else if (hovered_) {
            painter.fillRect(rect(), QColor(218, 218, 218, 153));
        }
        // The picture is drawn as the largest centred square that fits, so a tall narrow button
        // still shows it undistorted.
        if (const QImage* eye = Wts::WtsImageLibrary::Instance().GetImage(kEyeImage)) {
            const int side = std::min(width(), height());
            painter.drawImage(QRect((width() - side) / 2, (height() - side) / 2, side, side), *eye);
        }
    }

private:
    DlgEdit* owner_;
    bool pressed_ = false;
    bool hovered_ = false;
};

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
            edit_->onEnter = [this] {
                if (onEnter) {
                    onEnter();
                }
            };
            // The right margin set below keeps the eye's width and both insets free, 22 + 2 * 5 =
            // 32 pixels at scale 1.
            eye_ = new DlgEditEyeButton(this);
            // The entry stops short of the eye.
            layout->setContentsMargins(9, 0, Scaled(kEyeWidth + 2 * kEyeInset), 0);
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

QWidget* DlgEdit::EyeButton() { return eye_; }

void DlgEdit::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (eye_ != nullptr) {
        const int inset = Scaled(kEyeInset);
        // The eye keeps a scaled 5-pixel inset at right, top and bottom: a 40-pixel-high box at
        // scale 1 gets an eye 22 wide and 30 high at x width - 27. raise keeps it above the entry.
        eye_->setGeometry(width() - inset - Scaled(kEyeWidth), inset, Scaled(kEyeWidth),
                          std::max(0, height() - 2 * inset));
        eye_->raise();
    }
}

void DlgEdit::Reveal(bool on)
{
    if (edit_ == nullptr) {
        return;
    }
    edit_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    if (!on) {
        // On hiding the text again the cursor goes to its end with nothing selected.
        edit_->end(false);
    }
}

void DlgEdit::SetNeighbours(DlgEdit* previous, DlgEdit* next)
{
    previous_ = previous;
    next_ = next;
}

std::wstring DlgEdit::GetText() const
{
    // The constructor sets exactly one of address_ and edit_, so this reads whichever the mode
    // created.
    return address_ != nullptr ? address_->Text() : edit_->text().toStdWString();
}

void DlgEdit::SetText(const std::wstring& text)
{
    // Setting the text already shown leaves the entry untouched; in address mode the comparison is
    // with the dotted form, where blank fields read 0.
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
    // Only the single-line entry takes a length; the address fields keep their limit of three.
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
    // True when the focus is on any widget inside the box, such as one of the four address fields.
    return focused != nullptr && isAncestorOf(focused);
}

void DlgEdit::Step(int step)
{
    // A positive step goes to next_, any other to previous_; with no neighbour on that side the
    // focus stays put.
    if (DlgEdit* target = step > 0 ? next_ : previous_) {
        target->Focus();
    }
}
