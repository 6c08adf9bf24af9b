// Tile titles wrap between words and never inside one, in every tile of the
// English string file, at the scales the menu is drawn at.
#include "foundation/LocalizedString.h"
#include "ui/quickmenu/DlgQuickMenu.h"
#include "ui/toolkit/WtsUtil.h"

#include <QGuiApplication>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// The lines QTextLayout makes of text in width, as Wts's layout wraps it.
QStringList Lines(const QString& text, const QFont& font, qreal width)
{
    // The layout uses the exact font under test, so where it breaks depends on that font's metrics
    // at the size TitleFontSize chose.
    QTextLayout layout(text, font);
    QTextOption option;
    // This mode breaks inside a word only when the word alone is wider than the line. So a title
    // whose words all fit never shows a cut, and one that is too narrow produces an extra word
    // fragment that makes the comparison below fail.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // createLine returns an invalid line once all the text has been placed, which is what ends the
    // loop.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Trimming drops the space that stays at the end of a line at a break. That way, joining
        // the lines with single spaces gives back the title's words.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

}  // namespace

TEST(TileTitleTest, TitlesBreakOnlyBetweenWords)
{
    // This must be set before the QGuiApplication is constructed, so the test needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tile_title_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const wchar_t* keys[] = {L"PC_NORVANESETTINGS_QUICKUI_AUTOBOOTING",    L"PC_NORVANESETTINGS_QUICKUI_USBCHARGING",
                             L"PC_NORVANESETTINGS_QUICKUI_SILENT",         L"PC_NORVANESETTINGS_QUICKUI_KEYBOARDBACKLIGHT",
                             L"ORBIT_PROTECT_BATTERY_TMBODY",              L"PC_NORVANESETTINGS_QUICKUI_AMOLEDPHOTO",
                             L"PC_NORVANESETTINGS_QUICKUI_VIDEOHDR",       L"PC_NORVANESETTINGS_QUICKUI_COLOR",
                             L"PC_NORVANESETTINGS_QUICKUI_MAXPERFORMANCE", L"PC_NORVANESETTINGS_QUICKUI_BATTERYPLUS",
                             L"PC_NORVANESETTINGS_QUICKUI_VIDEOHDRPLUS",   L"PC_NORVANESETTINGS_QUICKUI_WCL",
                             L"PC_NORVANESETTINGS_QUICKUI_OUTDOORPLUS",    L"PC_NORVANESETTINGS_QUICKUI_MEDIAHDR",
                             L"PC_NORVANESETTINGS_PERFORMANCE_TITLE",      L"PC_NORVANESETTINGS_QUANTIX_TITLE"};
    for (const float scale : {1.0f, 1.25f, 1.5f}) {
        Wts::WtsUtil::SetupFonts(scale);
        const std::wstring face = Wts::WtsUtil::FontFace();
        const QRect tile = DlgQuickMenu::TileRect(0, scale);
        // The usable width is the tile's width minus a padding of 10 scaled and rounded on each
        // side. At scale 1.25, for example, 12.5 rounds away from zero to 13, so a tile of width W
        // leaves W - 26.
        const qreal width = tile.width() - 2 * std::round(10 * scale);
        for (const wchar_t* key : keys) {
            const QString title = QString::fromStdWString(GetLocalizedString(key));
            // The test treats a title that begins with "__" as a key with no English text and
            // stops.
            ASSERT_FALSE(title.startsWith(QStringLiteral("__"))) << "no English text for " << key;
            // The size starts from 15 scaled and rounded and must fit the title into width. The
            // wrap is then checked at that size with the same face.
            const float size = DlgQuickMenu::TitleFontSize(title.toStdWString(), face, std::round(15 * scale), width);
            const QStringList words = title.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QStringList lines = Lines(title, Wts::WtsUtil::MakeFont(face, size, 0), width);
            // Joined back, the lines' words are the title's words: none was cut.
            EXPECT_EQ(lines.join(QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts), words)
                << title.toStdString() << " at scale " << scale << ": " << lines.join(QStringLiteral(" | ")).toStdString();
        }
    }
}
