#pragma once

#include "modules/framework/IModule.h"

#include <mutex>

// Module type 34: Dolby Atmos on or off through the surround service's local
// RPC interface (platform::SurroundService). Each operation binds, opens and
// registers a context, makes its one call, closes the context and frees the
// binding. A connection counts only with an open, registered context: no
// procedure is ever called on a null context. Whether the service can be
// reached is asked once per process, however many callers race.
class ModuleDolbyAtmos : public IModule {
public:
    static constexpr int kType = 34;

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;

private:
    std::once_flag supportOnce_;
    bool supported_ = false;
};
