#pragma once

#include "modules/framework/IModule.h"

#include <cstdint>

// Module type 36: which data classes the built-in mobile-broadband modem may
// register on (platform::Modem). Mode codes: 0 5G with LTE, 1 LTE, 2 3G only
// (the 3G classes joining 0 and 1 when the modem has them: the wide flag),
// -1 no valid mode. The last choice is kept in "ModuleMbnNetwork"/"NetStatus";
// a mode that could not be read is never stored, and a stored -1 counts as
// no choice.
class ModuleMbnNetwork : public IModule {
public:
    static constexpr int kType = 36;
    static constexpr const wchar_t* kSection = L"ModuleMbnNetwork";

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetValue() override;
    void OnSetValue(int value) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // The mode of a current data class (-1 for one without a mode).
    static int ModeOfClass(uint32_t dataClass);

private:
    int32_t wide_ = 0;
};
