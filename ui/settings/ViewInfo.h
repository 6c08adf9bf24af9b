#pragma once

#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsLink.h"

#include <string>

// The information page: the application's version, the expansion pack's
// version while the system-support engine runs, and the licence texts.
class ViewInfo : public ViewBase {
public:
    static constexpr int kIdLegalLink = 1014;
    static constexpr const wchar_t* kEngineProcess = L"NorvaneSystemSupportEngine.exe";
    static constexpr const wchar_t* kLicenseFile = L"License.txt";

    ViewInfo();

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override { return true; }
    std::function<void()> QueryActive() override;
    void CreateControls() override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void CollectFocusables() override;

    const std::wstring& AppVersion() const { return appVersion_; }
    const std::wstring& ExpansionVersion() const { return expansionVersion_; }
    bool ShowsExpansion() const { return engineRunning_; }
    // Opens License.txt beside the executable; false when it is not there or nothing opens it.
    static bool OpenLicense();

private:
    Wts::WtsLink legal_;
    std::wstring appVersion_ = L"-";
    std::wstring expansionVersion_ = L"-";
    bool engineRunning_ = false;
};
