#pragma once

#include "modules/framework/IModule.h"

#include <map>

// The process-wide module registry: module type -> module, ascending by type.
// Filled during program initialisation (one thread) and only read afterwards.
// The registry holds plain references; the modules live until the process ends.

// Registers module under its GetType(); a later registration of the same type
// replaces the reference. A null module is ignored.
void RegisterModule(IModule* module);

// The registered module of type, or the ModuleNull instance when there is none.
IModule* GetModule(int type);

// A copy of the registry, for iterating over all modules.
std::map<int, IModule*> SnapshotModules();
