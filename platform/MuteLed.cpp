/*
 * Finds a mute LED in the machine's LED class directory that this process can drive, and switches
 * it on or off. Find scans for entries ending in "::mute", sorts them so the choice does not
 * depend on directory order, and returns the first whose brightness is writable and whose trigger
 * the kernel does not run. Set then writes 1 or 0 to that directory's brightness file.
 */
#include "platform/MuteLed.h"

#include "platform/MachinePaths.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr const char* kSuffix = "::mute";

std::string ReadSmall(const std::string& path)
{
    // O_NONBLOCK keeps the open and read from waiting when the entry is not a regular file; a
    // single read of at most 4096 bytes is taken.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::string();
    }
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof(buf));
    close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The kernel marks the trigger in use with brackets: "none [audio-mute] ...".
bool KernelDriven(const std::string& dir) { return ReadSmall(dir + "/trigger").find("[audio-mute]") != std::string::npos; }

}  // namespace

std::string MuteLed::Find()
{
    const std::string leds = MachinePaths::Resolve("/sys/class/leds");
    DIR* d = opendir(leds.c_str());
    if (d == nullptr) {
        return std::string();
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The name must be longer than the suffix, so a bare "::mute" is not taken.
        if (name.size() > std::char_traits<char>::length(kSuffix) &&
            name.compare(name.size() - std::char_traits<char>::length(kSuffix), std::string::npos, kSuffix) == 0) {
            names.push_back(name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string dir = leds + "/" + name;
        // An LED under the kernel's audio-mute trigger is skipped, because the kernel already sets
        // it.
        if (access((dir + "/brightness").c_str(), W_OK) == 0 && !KernelDriven(dir)) {
            return dir;
        }
    }
    return std::string();
}

uint32_t MuteLed::Set(const std::string& dir, bool lit)
{
    long value = 0;
    if (lit) {
        const std::string max = ReadSmall(dir + "/max_brightness");
        // An unreadable maximum counts as 1; a maximum of 0 or below leaves the LED dark even when
        // lit is asked.
        const long m = max.empty() ? 1 : std::strtol(max.c_str(), nullptr, 10);
        value = m >= 1 ? 1 : 0;
    }
    const int fd = open((dir + "/brightness").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return SystemError::SetLastFromErrno(errno);
    }
    const std::string text = std::to_string(value) + "\n";
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // errno is saved before close can change it.
    const int err = errno;
    close(fd);
    return ok ? 0 : SystemError::SetLastFromErrno(err);
}

}  // namespace platform
