/*
 * Loads the graphics-switching library beside the executable once per process and forwards get and
 * set calls to its exports. Under the system root, or when dlopen fails, Open leaves every pointer
 * null. Each public method goes through Loaded's shared instance and checks the pointers it needs
 * before calling.
 */
#include "platform/GfxModeBridge.h"

#include "platform/MachinePaths.h"

#include <dlfcn.h>
#include <string>

namespace platform {

namespace {

using GetType = int (*)();
using SetType = int (*)(int);

struct Library {
    void* handle = nullptr;
    GetType get = nullptr;
    SetType set = nullptr;
};

Library Open()
{
    Library library;
    if (MachinePaths::IsSystemRoot()) {
        return library;
    }
    const std::string path = MachinePaths::ExecutableDir() + "/" + GfxModeBridge::kLibrary;
    library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        return library;
    }
    library.get = reinterpret_cast<GetType>(dlsym(library.handle, "GetPerformaceType"));
    library.set = reinterpret_cast<SetType>(dlsym(library.handle, "SetPerformaceType"));
    return library;
}

// Loaded once per process (thread-safe static initialisation), never unloaded.
const Library& Loaded()
{
    static const Library library = Open();
    return library;
}

}  // namespace

std::optional<int> GfxModeBridge::GetPerformanceType()
{
    const Library& library = Loaded();
    // Both pointers are required, so a library that exports only the getter still reads as absent,
    // the same answer HasBoth gives.
    if (library.get == nullptr || library.set == nullptr) {
        return std::nullopt;
    }
    return library.get();
}

bool GfxModeBridge::SetPerformanceType(int type)
{
    const Library& library = Loaded();
    // The short-circuit keeps a null setter from being called; any nonzero return from the export
    // counts as success.
    return library.set != nullptr && library.set(type) != 0;
}

bool GfxModeBridge::HasBoth()
{
    const Library& library = Loaded();
    return library.get != nullptr && library.set != nullptr;
}

}  // namespace platform
