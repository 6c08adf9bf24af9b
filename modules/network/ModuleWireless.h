#pragma once

#include "modules/framework/IModule.h"

// Module type 15: the software radio switch of the first Wi-Fi interface
// (platform::RfKill). On when its last radio with a known state is not
// blocked in software; setting it blocks or unblocks every radio of the
// interface. Nothing is kept between operations.
class ModuleWireless : public IModule {
public:
    static constexpr int kType = 15;

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;

private:
    // 0 off, 1 on; -1 when the state cannot be read.
    static int RadioState();
};
