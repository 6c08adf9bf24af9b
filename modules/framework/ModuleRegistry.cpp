/*
 * Keeps one process-wide map from module type to module behind a reader-writer lock.
 * RegisterModule writes under the exclusive lock, while GetModule and SnapshotModules read under
 * the shared one. A lookup never yields null, because null modules are never stored and a missing
 * type falls back to ModuleNull.
 */
#include "modules/framework/ModuleRegistry.h"

#include "modules/framework/ModuleNull.h"

#include <mutex>
#include <shared_mutex>

namespace {

// Written at start-up only; the lock is cheap insurance for a late registration.
struct Registry {
    std::shared_mutex mutex;
    std::map<int, IModule*> modules;
};

Registry& TheRegistry()
{
    // Allocated once and never freed, so lookups still work while other statics are being
    // destroyed.
    static Registry* registry = new Registry();
    return *registry;
}

}  // namespace

void RegisterModule(IModule* module)
{
    if (module == nullptr) {
        return;
    }
    const int type = module->GetType();
    auto& r = TheRegistry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    r.modules[type] = module;
}

IModule* GetModule(int type)
{
    auto& r = TheRegistry();
    {
        std::shared_lock<std::shared_mutex> lock(r.mutex);
        if (auto it = r.modules.find(type); it != r.modules.end()) {
            return it->second;
        }
    }
    return &ModuleNull::Instance();
}

std::map<int, IModule*> SnapshotModules()
{
    auto& r = TheRegistry();
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    return r.modules;
}
