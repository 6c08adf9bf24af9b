#include "modules/framework/ModuleNull.h"

#include "foundation/Logger.h"

ModuleNull& ModuleNull::Instance()
{
    // Never destroyed: modules may be looked up while other statics go away.
    static ModuleNull* instance = new ModuleNull();
    return *instance;
}

bool ModuleNull::OnSupport()
{
    LogError(L"OnSupport, not implemented");
    return false;
}
