#pragma once

#include "modules/power/PowerSchemeMode.h"

// Module type 13: full power, allowed on mains only. On, the firmware runs
// the performance step (0x91 mode 1) and the machine runs on High
// performance; off, the firmware runs optimised (mode 2) and the scheme from
// before comes back. It goes off at every service start, when the machine
// goes to battery and when it resumes on battery. Machines with the
// three-step performance mode (type 38) do not offer it.
class ModuleMaxPerformance : public PowerSchemeMode {
public:
    static constexpr int kType = 13;
    static constexpr const wchar_t* kSection = L"ModuleMaxPerformance";

    ModuleMaxPerformance();

    int GetType() override { return kType; }
    void OnServiceStart() override;
    void OnServiceResume() override;
    void OnACDCChange(bool acPower) override;
    bool OnSupport() override;

protected:
    void ResetOthers() override;
    void SendFirmware(int onOff) override;
};
