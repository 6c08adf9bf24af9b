/*
 * Tells whether the machine is in tablet or mouse mode. Query reads the simulated tablet_mode file
 * first, so that file decides whenever it exists, even on an installed machine. Only on the real
 * root does it fall back to the SW_TABLET_MODE switch of the input devices.
 */
#include "platform/TabletMode.h"

#include "platform/MachinePaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kLongBits = sizeof(unsigned long) * 8;

bool TestBit(const unsigned long* bits, int bit)
{
    return (bits[bit / kLongBits] >> (bit % kLongBits)) & 1UL;
}

// The SW_TABLET_MODE switch of the first input device that has one.
int QueryInputSwitch()
{
    DIR* d = opendir("/dev/input");
    if (d == nullptr) {
        return TabletMode::kUnknown;
    }
    int mode = TabletMode::kUnknown;
    // Devices are visited in readdir order. A device that cannot be opened or that lacks the
    // switch is skipped.
    while (dirent* e = readdir(d)) {
        if (std::string(e->d_name).rfind("event", 0) != 0) {
            continue;
        }
        // O_NONBLOCK keeps the open from waiting on the device.
        int fd = open(("/dev/input/" + std::string(e->d_name)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        // One bit for each switch up to SW_MAX, rounded up to whole unsigned longs.
        unsigned long caps[(SW_MAX + kLongBits) / kLongBits] = {};
        unsigned long state[(SW_MAX + kLongBits) / kLongBits] = {};
        if (ioctl(fd, EVIOCGBIT(EV_SW, sizeof(caps)), caps) >= 0 && TestBit(caps, SW_TABLET_MODE) &&
            ioctl(fd, EVIOCGSW(sizeof(state)), state) >= 0) {
            mode = TestBit(state, SW_TABLET_MODE) ? TabletMode::kTablet : TabletMode::kMouse;
        }
        close(fd);
        if (mode != TabletMode::kUnknown) {
            break;
        }
    }
    closedir(d);
    return mode;
}

}  // namespace

std::string TabletMode::SimulatedFile() { return MachinePaths::Resolve("/run/norvane/desktop/tablet_mode"); }

int TabletMode::Query()
{
    std::ifstream in(SimulatedFile());
    if (in) {
        std::string text;
        in >> text;
        // Only the first word counts; any text other than "1" or "0" gives kUnknown.
        return text == "1" ? kTablet : text == "0" ? kMouse : kUnknown;
    }
    // A simulated machine without the file cannot tell; the real switches are the installed machine's.
    if (!MachinePaths::IsSystemRoot()) {
        return kUnknown;
    }
    return QueryInputSwitch();
}

}  // namespace platform
