/*
 * Reads small procfs and sysfs files whole, under the machine root unless resolved is set.
 * ReadLine builds on ReadText and keeps the first line, and ReadNumber builds on ReadLine and
 * parses it.
 */
#include "platform/KernelFile.h"

#include "platform/MachinePaths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool KernelFile::ReadText(const std::string& path, std::string& text, bool resolved)
{
    text.clear();
    const std::string full = resolved ? path : MachinePaths::Resolve(path);
    // O_NONBLOCK keeps open from hanging on a FIFO before the regular-file check rejects it.
    const int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The limit is checked before appending. A file longer than kLimit gives false with text
        // emptied, not a truncated copy.
        if (n < 0 || text.size() + static_cast<size_t>(n) > kLimit) {
            close(fd);
            text.clear();
            return false;
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool KernelFile::ReadLine(const std::string& path, std::string& line, bool resolved)
{
    if (!ReadText(path, line, resolved)) {
        return false;
    }
    const size_t end = line.find('\n');
    if (end != std::string::npos) {
        line.resize(end);
    }
    return true;
}

bool KernelFile::ReadNumber(const std::string& path, int64_t& value, bool resolved)
{
    std::string line;
    if (!ReadLine(path, line, resolved)) {
        return false;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    if (line.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    // Base 0 also reads a leading 0 as octal, so "010" gives 8. Trailing characters other than the
    // trimmed spaces and carriage returns fail.
    const long long v = std::strtoll(line.c_str(), &end, 0);
    if (errno != 0 || end == line.c_str() || *end != '\0') {
        return false;
    }
    value = v;
    return true;
}

}  // namespace platform
