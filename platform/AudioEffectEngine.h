#pragma once

#include "platform/LocalSocket.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// One object of the sound driver's effect engine, class
// {38361248-B055-4EA8-A373-940464FB318E}, through one of its two interfaces:
//   A {03C81CEF-DA23-49AB-8BFA-E35CE08AE178}: 11 set enabled, 12 enabled, 13 set mode, 14 mode
//   B {6C431600-3688-46BA-962B-353342AB3530}: 3 set sub-mode, 4 sub-mode
// (method numbers count from 0, the three IUnknown methods being 0 to 2).
// Only the simulated machine has the engine (the audio simulator's
// effect.sock, one connection per object); an installed machine has none and
// no object can be created there. Objects are made for one use and released.
class AudioEffectEngine {
public:
    static constexpr const char* kClsid = "{38361248-B055-4EA8-A373-940464FB318E}";
    static constexpr const char* kInterfaceA = "{03C81CEF-DA23-49AB-8BFA-E35CE08AE178}";
    static constexpr const char* kInterfaceB = "{6C431600-3688-46BA-962B-353342AB3530}";
    static constexpr uint32_t kClassNotRegistered = 0x80040154u;  // REGDB_E_CLASSNOTREG
    static constexpr uint32_t kFail = 0x80004005u;                // E_FAIL
    static constexpr int kTimeoutMs = 2000;

    // The object with interface iid; nullptr when it cannot be created (hr tells why).
    static std::unique_ptr<AudioEffectEngine> Create(const std::string& iid, uint32_t* hr = nullptr);

    // Calls method with value; the result code (0 success). A method that
    // answers a value puts it in out.
    uint32_t Call(int method, int value, int* out = nullptr);

private:
    explicit AudioEffectEngine(LocalSocket connection) : connection_(std::move(connection)) {}
    LocalSocket connection_;
};

}  // namespace platform
