/*
 * Provides the text and border drawing shared by the controls, plus process-wide font and scale
 * setup. Font face names live in globals guarded by one mutex; the main face is read from the UI
 * font setting on first use, and the alternate face falls back to it. Each WtsUtil instance holds
 * alignment, style and colour settings that Font, DrawText and MeasureText read; the text work is
 * done by WtsTextLayout. PrepareApplication, Startup, ComputeScale and SetupFonts handle start-up:
 * scaling, font fallbacks, high contrast and font sizes.
 */
#include "ui/toolkit/WtsUtil.h"

#include "foundation/DisplayScale.h"
#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/UiFontSizes.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsTextLayout.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <mutex>

namespace Wts {

namespace {

// One lock guards both face names, because SetFontFaces writes them together.
std::mutex g_faceLock;
std::wstring g_face;
std::wstring g_alternateFace;

void InstallSubstitutions()
{
    static std::once_flag once;
    // The fallbacks are registered once per process, whether MakeFont or Startup calls first. Each
    // listed face gets replacements tried in the order given.
    std::call_once(once, [] {
        const QString dejavu = QStringLiteral("DejaVu Sans");
        QFont::insertSubstitutions(QStringLiteral("Segoe UI"), {dejavu});
        QFont::insertSubstitutions(QStringLiteral("Malgun Gothic"), {QStringLiteral("Noto Sans CJK KR"), dejavu});
        QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei UI"), {QStringLiteral("Noto Sans CJK SC"), dejavu});
        QFont::insertSubstitutions(QStringLiteral("Microsoft JhengHei UI"),
                                   {QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans CJK HK"), dejavu});
    });
}

}  // namespace

WtsUtil::WtsUtil()
{
    std::lock_guard<std::mutex> guard(g_faceLock);
    // The main face is filled on first use if nothing has set it yet.
    if (g_face.empty()) {
        g_face = GetUiFontFace();
    }
}

WtsUtil::~WtsUtil() = default;

QFont WtsUtil::MakeFont(const std::wstring& face, float size, int style)
{
    InstallSubstitutions();
    QFont font(QString::fromStdWString(face));
    font.setStyleHint(QFont::SansSerif);
    // The size is rounded to whole pixels and never falls below 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight((style & kBold) ? QFont::Bold : QFont::Normal);
    font.setItalic((style & kItalic) != 0);
    font.setUnderline((style & kUnderline) != 0);
    return font;
}

QFont WtsUtil::Font(float size) const
{
    const int style = (bold ? kBold : 0) | (italic ? kItalic : 0) | (underline ? kUnderline : 0);
    return MakeFont(alternateFace ? AlternateFontFace() : FontFace(), size, style);
}

QRectF WtsUtil::DrawText(QPainter& graphics, const std::wstring& text, float size, const QRectF& rect) const
{
    // Any trimming mode at or above kTrimmingEllipsis turns on the ellipsis.
    WtsTextLayout layout(Font(size), QString::fromStdWString(text), rect, horizontalAlignment, verticalAlignment,
                         trimming >= kTrimmingEllipsis);
    layout.Draw(graphics, color.ToQColor());
    return layout.Bounds();
}

QRectF WtsUtil::MeasureText(const std::wstring& text, float size, const QRectF& layout) const
{
    // A period is appended before measuring, so the result is a little wider than the text and an
    // empty string still measures as one character. No ellipsis is applied.
    WtsTextLayout measured(Font(size), QString::fromStdWString(text + L"."), layout, horizontalAlignment,
                           verticalAlignment, false);
    return measured.Bounds();
}

void WtsUtil::DrawBorder(QPainter& graphics, const QRectF& rect, const WtsColor& colour, float width)
{
    // An empty rectangle or a width of 0 or less draws nothing.
    if (rect.isEmpty() || width <= 0) {
        return;
    }
    const QColor c = colour.ToQColor();
    // The width is capped at half the shorter side. For a 10 x 4 rectangle and a width of 3, w is
    // 2: the top and bottom strips fill it and the side strips are 0 high.
    const qreal w = std::min<qreal>(width, std::min(rect.width(), rect.height()) / 2);
    graphics.fillRect(QRectF(rect.left(), rect.top(), rect.width(), w), c);
    graphics.fillRect(QRectF(rect.left(), rect.bottom() - w, rect.width(), w), c);
    // The side strips start and end between the top and bottom strips, so no corner is painted
    // twice, which would darken translucent colours.
    graphics.fillRect(QRectF(rect.left(), rect.top() + w, w, rect.height() - 2 * w), c);
    graphics.fillRect(QRectF(rect.right() - w, rect.top() + w, w, rect.height() - 2 * w), c);
}

std::wstring WtsUtil::FontFace()
{
    std::lock_guard<std::mutex> guard(g_faceLock);
    if (g_face.empty()) {
        g_face = GetUiFontFace();
    }
    return g_face;
}

std::wstring WtsUtil::AlternateFontFace()
{
    std::lock_guard<std::mutex> guard(g_faceLock);
    // Without its own value, the alternate face is the main face.
    return g_alternateFace.empty() ? g_face : g_alternateFace;
}

void WtsUtil::SetFontFaces(const std::wstring& face)
{
    std::lock_guard<std::mutex> guard(g_faceLock);
    g_face = face;
    g_alternateFace = face;
}

// Qt reads this variable when the application object is created, so this must be called before
// that.
void WtsUtil::PrepareApplication() { qputenv("QT_ENABLE_HIGHDPI_SCALING", "0"); }

void WtsUtil::Startup()
{
    InstallSubstitutions();
    std::wstring value;
    // A result of 0 is taken to mean the setting was found. Any nonzero number turns high contrast
    // on, and a missing setting leaves it unchanged.
    if (SettingsDataBase::Get(L"Global", L"HighContrast", value) == 0) {
        SetHighContrast(std::wcstol(value.c_str(), nullptr, 10) != 0);
    }
}

float WtsUtil::ComputeScale()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        // Without a primary screen, the scale is computed with no DPI given.
        return DisplayScale::FromDpi(std::nullopt);
    }
    return DisplayScale::FromDpi(static_cast<int>(std::lround(screen->logicalDotsPerInchX())));
}

void WtsUtil::SetupFonts(float scale)
{
    // Both faces are reset from the UI font setting before the sizes are computed for the scale
    // and language.
    SetFontFaces(GetUiFontFace());
    UiFontSizes::Compute(scale, GetLanguageCode());
}

}  // namespace Wts
