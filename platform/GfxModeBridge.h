#pragma once

#include <optional>

namespace platform {

// The maker's graphics-switching library, libGfxModeBridge.so, which sets the
// hybrid graphics' performance type. Linux has no common interface for that
// (vendor tools, and a new session to apply it), so only the simulated
// machine has one: its stand-in lies beside the executable (sim/gfxbridge).
// Under the system root, or without the library or its exports, there is none.
//
// The library is opened with dlopen on first use and stays loaded until the
// process ends; the exports are looked up by name ("GetPerformaceType",
// "SetPerformaceType", the maker's spelling).
class GfxModeBridge {
public:
    static constexpr const char* kLibrary = "libGfxModeBridge.so";

    // The performance type; nullopt without the library or either export.
    static std::optional<int> GetPerformanceType();
    // Sets the type; false without the library or the export "SetPerformaceType".
    static bool SetPerformanceType(int type);
    // Whether the library exports both functions.
    static bool HasBoth();
};

}  // namespace platform
