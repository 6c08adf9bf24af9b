#pragma once

#include "modules/framework/IModule.h"

// Module type 22: sends the keyboard set-up command when the service starts
// and after every resume.
class ModuleKeyboardConfig : public IModule {
public:
    static constexpr int kType = 22;
    static constexpr uint8_t kFunction = 0x86;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    void OnServiceResume() override;
    bool OnSupport() override { return true; }

private:
    void SendConfig();
};
