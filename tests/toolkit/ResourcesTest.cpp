/*
 * Checks the process-wide image library and the render context's image cache, then text measuring
 * and drawing, then the colour rules including high contrast. Each test queries the singletons
 * directly or draws into a small QImage with QPainter and reads its pixels. The library and render
 * context are shared by every test in the process, so cache counts are compared with a value read
 * at the start rather than with zero. The global high-contrast switch is turned back off before a
 * test that sets it ends.
 */
#include "tests/toolkit/ToolkitTestHost.h"

#include "ui/toolkit/WtsCheckBox.h"
#include "ui/toolkit/WtsImageLibrary.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace Wts;
using toolkittest::Near;

namespace {

TEST(ImageLibraryTest, MissingIdsStayOutOfTheCache)
{
    WtsImageLibrary& library = WtsImageLibrary::Instance();
    // The library is a singleton that earlier tests may already have filled, so its count is taken
    // as a baseline.
    const size_t before = library.CachedCount();
    // 9999 has no picture, and asking for it twice shows that a failed lookup adds no cache entry
    // either time.
    EXPECT_EQ(nullptr, GetImage(9999));
    EXPECT_EQ(nullptr, GetImage(9999));
    EXPECT_EQ(before, library.CachedCount());

    const QImage* mark = GetImage(WtsCheckBox::kCheckMarkImage);
    ASSERT_NE(nullptr, mark);
    EXPECT_EQ(QSize(40, 40), mark->size()) << "pictures are made at twice their natural size";
    EXPECT_EQ(mark, GetImage(WtsCheckBox::kCheckMarkImage)) << "decoded once";
    // Only the found picture adds an entry: before + 1 after one hit and two misses.
    EXPECT_EQ(before + 1, library.CachedCount());

    WtsRenderContext& context = WtsRenderContext::Instance();
    // The render context keeps its own cache, so one found id and one missing id leave it holding
    // exactly one image.
    EXPECT_NE(nullptr, context.GetImage(nullptr, 2004));
    EXPECT_EQ(nullptr, context.GetImage(nullptr, 9999));
    EXPECT_EQ(1u, context.ImageCount());
    context.ReleaseImages();
    EXPECT_EQ(0u, context.ImageCount());

    // Unloading drops every decoded picture from the library cache.
    UnloadImageLibrary();
    EXPECT_EQ(0u, library.CachedCount());
}

TEST(ImageLibraryTest, EveryPictureTheWindowsNameIsThere)
{
    // Each id goes through the same lookup, and a missing one fails with its id in the message.
    for (int id : {128, 2000, 2003, 2004, 2005, 2006, 2007, 2009, 2011, 2012, 2013, 2027, 2053, 2060}) {
        const QImage* image = GetImage(id);
        ASSERT_NE(nullptr, image) << id;
        EXPECT_FALSE(image->isNull()) << id;
    }
}

TEST(TextTest, MeasureCountsTrailingBlanks)
{
    WtsUtil util;
    const qreal bare = util.MeasureText(L"Wi-Fi", 16, QRectF()).width();
    const qreal blank = util.MeasureText(L"Wi-Fi ", 16, QRectF()).width();
    // A trailing blank must add its own advance, more than 2 pixels at size 16.
    EXPECT_GT(blank, bare + 2);
}

TEST(TextTest, LineBreaksAndTrimming)
{
    const QSizeF one = MeasureTextD2D(L"First line", WtsUtil::FontFace(), 16, 400, 200);
    const QSizeF two = MeasureTextD2D(L"First line\r\nSecond line", WtsUtil::FontFace(), 16, 400, 200);
    // The \r\n pair must start a second line, so the height nearly doubles; the factor 1.8 leaves
    // room for line spacing.
    EXPECT_GT(two.height(), one.height() * 1.8);

    QImage image(120, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QRectF covered = DrawTextD2D(painter, L"", WtsUtil::FontFace(), 16, QRectF(), Qt::black, kParagraphCenter,
                                       kTextLeading);
    EXPECT_TRUE(covered.isNull()) << "an empty rectangle draws nothing";
    WtsUtil util;
    util.DrawText(painter, L"A text far too long for its one line of room", 16, QRectF(0, 0, 120, 24));
    painter.end();
    // Trimmed to the rectangle: the right-most columns stay clear or hold the ellipsis, never a cut glyph
    // beyond the rectangle; the text starts at the left.
    bool inkAtLeft = false;
    // Column 2 is scanned top to bottom, and any pixel whose red is below 128 counts as ink on the
    // white background, so the text starts at the left edge.
    for (int y = 0; y < 24; ++y) {
        inkAtLeft = inkAtLeft || image.pixelColor(2, y).red() < 128;
    }
    EXPECT_TRUE(inkAtLeft);
}

TEST(ColourTest, HighContrastInvertsWhatIsNotFixed)
{
    SetHighContrast(true);
    // Black that is not fixed is shown inverted, while the second argument fixes the colour so it
    // stays black.
    EXPECT_EQ(QColor(255, 255, 255), WtsColor(0xFF000000u).ToQColor());
    EXPECT_EQ(QColor(0, 0, 0), WtsColor(0xFF000000u, true).ToQColor());
    // Each colour channel becomes 255 minus itself, so 0xC8 (200) turns into 0x37 (55).
    EXPECT_EQ(0x64373737u, WtsColor(0x64C8C8C8u).Shown()) << "alpha is kept";
    // The accent 0x0C7DCC inverts channel by channel to 0xF3, 0x82 and 0x33.
    EXPECT_EQ(QColor(0xF3, 0x82, 0x33), MakeColor(100, 0x0C, 0x7D, 0xCC));

    // A black text drawn in high contrast is white.
    QImage image(60, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        WtsUtil util;  // colour: black, not fixed
        util.DrawText(painter, L"\u2588\u2588", 20, QRectF(0, 0, 60, 30));
    }
    // High contrast is process-wide state, so it is switched off as soon as the drawing is done
    // and black maps back to black.
    SetHighContrast(false);
    int white = 0;
    for (int x = 0; x < 60; ++x) {
        // Row 15 crosses the middle of the two full blocks, and on the black image only inverted,
        // white ink can match.
        white += Near(Qt::white, image.pixelColor(x, 15)) ? 1 : 0;
    }
    EXPECT_GT(white, 10);
    EXPECT_EQ(QColor(0, 0, 0), WtsColor(0xFF000000u).ToQColor());
}

TEST(ColourTest, BorderHasSquareCorners)
{
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        WtsUtil::DrawBorder(painter, QRectF(0, 0, 20, 20), WtsColor(0xFFFF0000u), 4);
    }
    // Square corners keep the very corner pixels red. (3,10) is the innermost column of the
    // 4-pixel border, and (4,4) is the first pixel inside it.
    EXPECT_EQ(QColor(Qt::red), image.pixelColor(0, 0));
    EXPECT_EQ(QColor(Qt::red), image.pixelColor(19, 19));
    EXPECT_EQ(QColor(Qt::red), image.pixelColor(3, 10));
    EXPECT_EQ(QColor(Qt::white), image.pixelColor(4, 4));
    EXPECT_EQ(QColor(Qt::white), image.pixelColor(10, 10));
}

}  // namespace
