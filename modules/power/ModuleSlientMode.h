#pragma once

#include "modules/power/PowerSchemeMode.h"

// Module type 3: the older machines' quiet mode. On, the firmware runs the
// machine quietly (0x32 d0 1, d2 0x81) and the machine runs on Power saver;
// off, the firmware runs normally (0x32 all zero) and the scheme from before
// comes back. It never survives a service start, and machines with the
// three-step performance mode (type 38) do not offer it.
class ModuleSlientMode : public PowerSchemeMode {
public:
    static constexpr int kType = 3;
    static constexpr const wchar_t* kSection = L"ModuleSlientMode";

    ModuleSlientMode();

    int GetType() override { return kType; }
    void OnServiceStart() override;
    bool OnSupport() override;

protected:
    void ResetOthers() override;
    void SendFirmware(int onOff) override;
};
