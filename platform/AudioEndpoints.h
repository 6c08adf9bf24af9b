#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The machine's playback devices as the desktop's sound server has them: the
// default output, its volume and mute, and notices of their changes.
//
// Installed machine (root "/", or with test hooks NORVANE_AUDIO_BACKEND=system
// under any root): the console user's PulseAudio server (PipeWire's pulse
// server speaks the same protocol) at <root>/run/user/<uid>/pulse/native,
// reached with libpulse on a plain main loop that runs on the caller's thread
// (Pump), no thread of its own. A privileged caller connects as the console
// user (the calling thread takes the user's identity for the object's
// lifetime) with the user's cookie. Simulated machine: the audio simulator's
// endpoints socket (<root>/run/norvane/audio/endpoints.sock).
//
// One object belongs to one thread: Open, AttachDefault, Pump and Close run
// on it, and the listener is called from Pump only.
class AudioEndpoints {
public:
    struct Output {
        std::string id;       // the server's name of the device
        double volume = 0.0;  // the master volume, 0.0 to 1.0 (exactly 0.0 when every channel is silent)
        bool mute = false;
    };
    struct Listener {
        // The attached output's volume or mute changed (or was set to the same again).
        std::function<void(const Output&)> volumeChanged;
        // The default output changed; its id (empty: none).
        std::function<void(const std::string&)> defaultChanged;
    };

    static constexpr int kTimeoutMs = 2000;

    virtual ~AudioEndpoints() = default;

    // Connects and subscribes to the change notices; 0 or a system error code.
    virtual uint32_t Open(Listener listener) = 0;
    // Reads the default output and attaches the volume notices to it (detaching
    // them from the one before); 0, kNotFound without a default output, or an error.
    virtual uint32_t AttachDefault(Output& out) = 0;
    // Waits at most ms for notices and delivers them; false once the connection is lost.
    virtual bool Pump(int ms) = 0;
    virtual void Close() = 0;

    // The endpoints of this machine (see above); never null.
    static std::unique_ptr<AudioEndpoints> Create();
    // Whether Create gives the sound server's (PulseAudio) endpoints.
    static bool UsesSoundServer();
};

}  // namespace platform
