#pragma once

#include "modules/framework/IModule.h"

// The module of every type that has none: answers "not supported" to
// everything. One instance per process, created on the first lookup.
class ModuleNull : public IModule {
public:
    static ModuleNull& Instance();

    int GetType() override { return 0; }
    bool OnSupport() override;
};
