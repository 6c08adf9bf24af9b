/*
 * Shows stored version texts and a link to the licence file. QueryActive reads the client and
 * expansion versions from the settings store and checks whether the engine process runs. It
 * returns a closure that copies these values into members and asks for a redraw. DrawPage shows
 * the expansion block only when the engine was found running, then places the link, which opens
 * the licence file when activated.
 */
#include "ui/settings/ViewInfo.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "ui/toolkit/FocusManager.h"

#include <QString>
#include <QUrl>

#include <filesystem>

namespace {

std::wstring StoredVersion(const wchar_t* section)
{
    std::wstring value;
    // A failed read (nonzero result) and an empty value both display as "-".
    if (SettingsDataBase::Get(section, L"Version", value) != 0 || value.empty()) {
        return L"-";
    }
    return value;
}

}  // namespace

ViewInfo::ViewInfo() = default;

ViewInfoRecord ViewInfo::GetInfo()
{
    ViewInfoRecord info;
    info.category = 10;
    info.page = 31;
    info.moduleType = 0;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_SETTINGS_VERSION");
    return info;
}

void ViewInfo::CreateControls()
{
    legal_.Create(GetSafeHwnd(), kIdLegalLink);
    // The information page has no switch of its own.
    toggle_.ShowWindow(false);
}

std::function<void()> ViewInfo::QueryActive()
{
    std::wstring app = StoredVersion(L"Client");
    std::wstring expansion = StoredVersion(L"Expansion");
    const bool running = SysUtil::IsAtoRunning(kEngineProcess);
    // Values are captured by copy; the members change only when the returned closure runs.
    return [this, app, expansion, running] {
        appVersion_ = app;
        expansionVersion_ = expansion;
        engineRunning_ = running;
        RequestRender();
    };
}

int ViewInfo::DrawPage(QPainter& target, const QRect& rect)
{
    int top = rect.top();
    top = DrawTitleText(target, GetLocalizedString(L"PC_NORVANESETTINGS_SETTINGS_VERSION"), top, true);
    top = DrawBodyText(target, appVersion_, top + Scaled(10), true);
    // Without the engine the expansion block is skipped and the legal block moves up.
    if (engineRunning_) {
        top = DrawTitleText(target, GetLocalizedString(L"PC_NORVANESETTINGS_EXPANSIONPACK_VERSION"),
                            top + Scaled(30), true);
        top = DrawBodyText(target, expansionVersion_, top + Scaled(10), true);
    }
    top = DrawTitleText(target, GetLocalizedString(L"PC_NORVANESETTINGS_LEGALINFO"), top + Scaled(30), true);
    const QRect linkRect(rect.left(), top + Scaled(10), rect.width(), Scaled(24));
    legal_.SetCaption(GetLocalizedString(L"PC_NORVANESETTINGS_OPENSOURCE_LICENSE"));
    legal_.SetPosition(linkRect);
    legal_.Draw(target, linkRect);
    // Height used: with rect top 0 and the link at 100, height 24 ends at 123, so at scale 1 the
    // result is 123 + 1 + 20 = 144.
    return linkRect.bottom() + 1 + Scaled(20) - rect.top();
}

void ViewInfo::OnControlEvent(int id, intptr_t)
{
    if (id == kIdLegalLink) {
        OpenLicense();
    }
}

bool ViewInfo::OpenLicense()
{
    const std::wstring path = platform::StringConv::Utf8ToWide(platform::MachinePaths::DataFilesDir()) + L"/" + kLicenseFile;
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable path from throwing; either case just
    // yields false.
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) {
        LogError(L"ViewInfo::OpenLicense - not found: " + path);
        return false;
    }
    // The shell's "open" verb: the desktop's opener for a file URI.
    const QString uri = QUrl::fromLocalFile(QString::fromStdWString(path)).toString(QUrl::FullyEncoded);
    return OpenUri(uri.toStdWString());
}

void ViewInfo::CollectFocusables() { Wts::FocusManager::Instance().Add(&legal_); }
