#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace platform {

// Plays one of our own sound files (resources/sounds/, in the data files
// directory) for the desktop user, without waiting: `pw-play FILE`, else
// `paplay FILE`, started by argument vector as the console user (a privileged
// caller) or as the caller. A new sound ends the one still playing first.
// A simulated machine (root other than "/") plays nothing: it appends the
// file name to <root>/run/norvane/sound/played, one line each.
class SoundPlayer {
public:
    // 0, or the system error code of what failed (kFileNotFound: no such sound,
    // or neither player; kNotFound: no console user for a privileged caller).
    static uint32_t Play(const std::string& fileName);
    // Ends the sound still playing, if any.
    static void Stop();

    static std::string PlayedRecordPath();

private:
    static std::mutex mutex_;
    static pid_t playing_;
};

}  // namespace platform
