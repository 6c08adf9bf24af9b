/*
 * Builds an address entry from four CustomEdit fields, each held to 0..255 and three characters,
 * set side by side with dots painted in the gaps. Every field forwards its Tab steps and text
 * changes to the control's onTab and onChanged, so the owner sees one control. Text and SetText
 * join and split the dotted string, and resizeEvent and paintEvent share the 8-pixel dot width so
 * the dots fall between the fields.
 */
#include "ui/settings/CustomIPAddrCtrl.h"

#include <QIntValidator>
#include <QPainter>

CustomIPAddrCtrl::CustomIPAddrCtrl(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    for (size_t i = 0; i < fields_.size(); ++i) {
        auto* field = new CustomEdit(this);
        field->setValidator(new QIntValidator(0, 255, field));
        field->setMaxLength(3);
        field->setAlignment(Qt::AlignCenter);
        field->onTab = [this](int step) {
            if (onTab) {
                onTab(step);
            }
        };
        field->onChanged = [this, i] {
            // A full field goes on to the next one, as the system's address control does.
            if (fields_[i]->text().size() == 3 && i + 1 < fields_.size() && fields_[i]->hasFocus()) {
                fields_[i + 1]->setFocus();
                fields_[i + 1]->selectAll();
            }
            if (onChanged) {
                onChanged();
            }
        };
        fields_[i] = field;
    }
}

std::wstring CustomIPAddrCtrl::Text() const
{
    std::wstring out;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const int value = fields_[i]->text().isEmpty() ? 0 : fields_[i]->text().toInt();
        out += (i > 0 ? L"." : L"") + std::to_wstring(value);
    }
    return out;
}

void CustomIPAddrCtrl::SetText(const std::wstring& text)
{
    const QStringList parts = QString::fromStdWString(text).split(u'.');
    for (size_t i = 0; i < fields_.size(); ++i) {
        bool ok = false;
        // Missing parts, non-numbers and values above 255 leave a field blank: "10.0.300" gives
        // 10, 0, blank, blank.
        const int value = i < static_cast<size_t>(parts.size()) ? parts[static_cast<int>(i)].trimmed().toInt(&ok) : 0;
        fields_[i]->setText(ok && value >= 0 && value <= 255 ? QString::number(value) : QString());
    }
}

void CustomIPAddrCtrl::FocusFirst()
{
    fields_[0]->setFocus();
    fields_[0]->selectAll();
}

void CustomIPAddrCtrl::resizeEvent(QResizeEvent* /*event*/)
{
    const int dot = 8;
    // A 200-pixel control gives four 44-pixel fields at x 0, 52, 104 and 156.
    const int width = (this->width() - 3 * dot) / 4;
    for (size_t i = 0; i < fields_.size(); ++i) {
        fields_[i]->setGeometry(static_cast<int>(i) * (width + dot), 0, width, height());
    }
}

void CustomIPAddrCtrl::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const int dot = 8;
    const int width = (this->width() - 3 * dot) / 4;
    painter.setPen(Qt::black);
    for (int i = 1; i < 4; ++i) {
        // Each dot fills the 8 pixels left of field i; with fields 44 wide the dots start at x 44,
        // 96 and 148.
        painter.drawText(QRect(i * (width + dot) - dot, 0, dot, height()), Qt::AlignCenter, QStringLiteral("."));
    }
}
