#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A graphics vendor's colour library ("TintBridgeIntel", "TintBridgeNvidia",
// "TintBridgeAMD"), or the panel library of the 3D look-up table
// ("ChromaTuneCore", only on the simulated machine: an installed machine has
// none), called by export name with integer arguments.
//
// On an installed machine (root "/") the library is our own implementation
// over X11 (XrandrColorLibrary): "IsIntelGPU"/"IsNvidiaGPU"/"IsAMDGPU" from
// the graphics cards (GraphicsVendor), the colour modes 1 to 6 and the tones
// 0 to 4 as gamma ramps on every active CRTC. Under a private root the
// simulated machine serves the libraries on a socket (SocketColorLibrary,
// <root>/run/norvane/panel/libraries.sock).
//
// Every call acquires what it needs (the connection, the display), calls and
// releases on every path only what it acquired; nothing stays open between calls.
class ColorLibrary {
public:
    struct Answer {
        enum class Kind { Result, Missing, Error };
        Kind kind = Kind::Missing;
        int64_t result = 0;
        std::vector<int64_t> out;  // values the export filled in
        uint32_t code = 0;         // the library's error code (Kind::Error)
    };

    explicit ColorLibrary(std::string name) : name_(std::move(name)) {}
    virtual ~ColorLibrary() = default;
    ColorLibrary(const ColorLibrary&) = delete;
    ColorLibrary& operator=(const ColorLibrary&) = delete;

    const std::string& Name() const { return name_; }
    virtual Answer Call(const std::string& exportName, const std::vector<int64_t>& args) = 0;

    // The library of that name for this machine; nullptr when there is no such library.
    static std::unique_ptr<ColorLibrary> Load(const std::string& name);
    // Tests: Load gives the installed machine's library whatever the root (display: the one to use).
    static void UseInstalledForTesting(bool installed, const std::string& display = std::string());

private:
    std::string name_;
};

// The simulated machine's libraries, one connection per call.
class SocketColorLibrary : public ColorLibrary {
public:
    static constexpr int kTimeoutMs = 2000;
    explicit SocketColorLibrary(std::string name) : ColorLibrary(std::move(name)) {}
    static std::string SocketPath();
    Answer Call(const std::string& exportName, const std::vector<int64_t>& args) override;
};

// Our library over X11 RandR gamma ramps. The display is the one given, else
// the process's own (DISPLAY), else the console user's (SessionUser), opened
// acting as that user. Without a display, or with no active CRTC that has a
// gamma ramp, the panel exports answer "not supported" and set nothing.
// DPST, AMOLED photo, Quantix, LACE, ICC profiles and the game modes are not
// exported.
class XrandrColorLibrary : public ColorLibrary {
public:
    XrandrColorLibrary(std::string name, std::string display = std::string());
    Answer Call(const std::string& exportName, const std::vector<int64_t>& args) override;

    // The ramp of one channel (0 red, 1 green, 2 blue) of size entries for a
    // colour mode 1 to 6 and a tone 0 (warm) to 4 (cool), computed from the
    // identity ramp: mode 2 with tone 2 is the identity.
    static std::vector<uint16_t> Ramp(int mode, int tone, int channel, int size);
    static bool IsPanelMode(int64_t mode) { return mode >= 1 && mode <= 6; }

private:
    std::string display_;
};

}  // namespace platform
