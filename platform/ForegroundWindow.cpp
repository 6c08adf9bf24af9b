/*
 * Gets and sets the foreground window either through X11Desktop or, when
 * <root>/run/norvane/desktop exists, through a decimal id in the simulated foreground file. The
 * directory is checked on every call, so creating or removing it switches between the two at once.
 */
#include "platform/ForegroundWindow.h"

#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"
#include "platform/SystemError.h"
#include "platform/X11Desktop.h"

#include <sys/stat.h>

namespace platform {

namespace {

bool Simulated()
{
    struct stat st {};
    const std::string dir = MachinePaths::Resolve("/run/norvane/desktop");
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ForegroundWindow::SimulatedFile() { return MachinePaths::Resolve("/run/norvane/desktop/foreground"); }

uint32_t ForegroundWindow::Get(uintptr_t& window)
{
    window = 0;
    if (!Simulated()) {
        return X11Desktop::ActiveWindow(window);
    }
    std::vector<uint8_t> bytes;
    uint32_t rc = AtomicFile::ReadAll(SimulatedFile(), bytes);
    // A missing file means no window is in front, reported as success with window 0.
    if (rc == SystemError::kFileNotFound) {
        return SystemError::kSuccess;  // nothing in front yet
    }
    if (rc != SystemError::kSuccess) {
        return rc;
    }
    try {
        // Text that is not a number reads as window 0 rather than an error; stoull stops at the
        // newline that Set writes.
        window = static_cast<uintptr_t>(std::stoull(std::string(bytes.begin(), bytes.end())));
    } catch (...) {
        window = 0;
    }
    return SystemError::kSuccess;
}

uint32_t ForegroundWindow::Set(uintptr_t window)
{
    if (!Simulated()) {
        return X11Desktop::Activate(window);
    }
    const std::string text = std::to_string(static_cast<unsigned long long>(window)) + "\n";
    return AtomicFile::Replace(SimulatedFile(), std::vector<uint8_t>(text.begin(), text.end()), 0644);
}

}  // namespace platform
