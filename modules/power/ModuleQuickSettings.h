#pragma once

#include "foundation/RepeatTimer.h"
#include "modules/framework/IModule.h"

#include <string>
#include <vector>

// Module type 12: whether the quick menu is enabled ("OnOff") and which tiles
// it shows in which order ("QuickTile", a JSON array of module types as
// decimal texts), both under section "ModuleQuickSettings".
class ModuleQuickSettings : public IModule {
public:
    static constexpr const wchar_t* kSection = L"ModuleQuickSettings";
    static constexpr int kType = 12;
    // Candidate tiles in the quick menu's default order.
    static constexpr int kCandidates[] = {1, 3, 2, 4, 26, 5, 6, 27, 7, 29, 11, 13, 14, 9, 38};
    static constexpr uint32_t kServiceStartDelaySeconds = 10;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // A tile list text that "Save" accepts: a JSON array of texts, each a
    // module type of the table (1 to 38) in decimal. list receives the types.
    static bool ParseTileList(const std::wstring& text, std::vector<std::wstring>& list);

private:
    std::wstring All();
    std::wstring DefaultList();
    std::wstring Load();
    // Stores a valid list; returns 0 or the error code (87 for a refused text).
    uint32_t Save(const std::wstring& text);

    RepeatTimer delay_;
};
