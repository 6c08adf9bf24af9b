/*
 * Implements whole-file reads and crash-safe replacement with POSIX calls. Read opens without
 * blocking, checks through the open descriptor that it holds a regular file within the size limit,
 * then reads to end-of-file. ReplaceFile makes a unique temporary beside the target, lets a
 * Prepare callback set its mode and owner, writes and fsyncs it, renames it over the target and
 * then fsyncs the directory; on a failure up to the rename the temporary is removed. The two
 * Replace overloads differ in their Prepare and in whether the placed file's identity is checked;
 * PutAside renames without ever replacing.
 */
#include "platform/AtomicFile.h"

#include "platform/Environment.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Loops because write may take fewer bytes than asked; EINTR retries the same chunk, and any other
// error returns its code with part of the data already written.
uint32_t WriteFully(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SystemError::FromErrno(errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return SystemError::kSuccess;
}

// e.g. "/a/b" gives "/a", "/b" gives "/" and "b" gives ".", so the directory can always be opened
// for its fsync.
std::string DirectoryOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

uint32_t Read(const std::string& path, bool followLinks, size_t maxBytes, std::vector<uint8_t>& out, FileId* id)
{
    out.clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer (it is refused below).
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // With O_NOFOLLOW a symbolic link as the last component fails with ELOOP, which is
        // reported as kNotRegularFile rather than as a generic error.
        return errno == ELOOP && !followLinks ? AtomicFile::kNotRegularFile : SystemError::FromErrno(errno);
    }
    struct stat st {};
    // Type and size are checked on the descriptor, not by name, so they describe the very file
    // that will be read.
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return SystemError::FromErrno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return AtomicFile::kNotRegularFile;
    }
    // A file over maxBytes is refused before any read; e.g. with the default limit of 64 MiB (64
    // << 20) a 65 MiB file gives kTooLarge.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        close(fd);
        return AtomicFile::kTooLarge;
    }
    if (id != nullptr) {
        *id = FileId{st.st_dev, st.st_ino};
    }
    out.reserve(static_cast<size_t>(st.st_size));
    // Reads in 16 KiB chunks until read returns 0; EINTR retries, any other error empties out.
    uint8_t buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int err = errno;
            close(fd);
            out.clear();
            return SystemError::FromErrno(err);
        }
        if (n == 0) {
            break;
        }
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            // It grew while being read.
            close(fd);
            out.clear();
            return AtomicFile::kTooLarge;
        }
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    // Only ReadRegular checks the length against the size seen at open; ReadAll returns whatever
    // was read.
    if (!followLinks && out.size() != static_cast<size_t>(st.st_size)) {
        // A short read: the file was cut or rewritten in place while it was
        // read. What was read is not the file; nobody may take it for one.
        out.clear();
        return SystemError::kIoDevice;
    }
    return SystemError::kSuccess;
}

// Test hook: with test hooks on and NORVANE_TEST_PAUSE_BEFORE_RENAME naming
// path, writes "<path>.test-paused" (holding the temporary's name) and waits
// up to 10 s for "<path>.test-go", so that a test can act between the steps.
void PauseBeforeRename(const std::string& path, const std::string& temporary)
{
    // Does nothing unless test hooks are on and the variable names exactly this path.
    if (!Environment::TestHooksEnabled()) {
        return;
    }
    const auto target = Environment::Get(Environment::kTestPauseBeforeRename);
    if (!target || *target != path) {
        return;
    }
    const std::string paused = path + ".test-paused";
    const std::string go = path + ".test-go";
    // The temporary's name is written to a ".part" file and then renamed, so a test polling for
    // ".test-paused" never sees it half written.
    const std::string staging = paused + ".part";
    const int fd = open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    WriteFully(fd, reinterpret_cast<const uint8_t*>(temporary.data()), temporary.size());
    close(fd);
    rename(staging.c_str(), paused.c_str());
    // After 10 s the rename goes ahead even without the go file, so a test that never answers
    // cannot hold a writer forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (access(go.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    unlink(go.c_str());
    unlink(paused.c_str());
}

enum class Check { None, SameFileAfterRename };

uint32_t ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes, const AtomicFile::Prepare& prepare,
                     Check check, FileId* written)
{
    // mkostemp replaces the six X's with a unique suffix in place and creates the file exclusively
    // with mode 0600; being in the target's directory keeps the later rename on one filesystem.
    std::string tmpl = path + ".tmpXXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    // Mode and owner are set through the descriptor before any content is written; each later step
    // runs only while rc is still success, so rc carries the first failure.
    uint32_t rc = prepare(fd);
    if (rc == SystemError::kSuccess) {
        rc = WriteFully(fd, bytes.data(), bytes.size());
    }
    // Data is flushed before the rename, so after a crash the name never points at a file whose
    // content was not yet on disk.
    if (rc == SystemError::kSuccess && fsync(fd) != 0) {
        rc = SystemError::FromErrno(errno);
    }
    // The temporary's identity is taken from its descriptor, to compare with what the name holds
    // after the rename and to report through written.
    struct stat mine {};
    if (rc == SystemError::kSuccess && fstat(fd, &mine) != 0) {
        rc = SystemError::FromErrno(errno);
    }
    if (rc == SystemError::kSuccess) {
        PauseBeforeRename(path, tmpl);
        if (rename(tmpl.c_str(), path.c_str()) != 0) {
            rc = SystemError::FromErrno(errno);
        }
    }
    // On any failure the target is untouched, since the rename either did not run or failed; the
    // temporary is closed and removed.
    if (rc != SystemError::kSuccess) {
        close(fd);
        unlink(tmpl.c_str());
        return rc;
    }
    // By here the new file already stands at path; a close error is still returned.
    if (close(fd) != 0) {
        return SystemError::FromErrno(errno);
    }
    if (check == Check::SameFileAfterRename) {
        // In a directory others can write, the temporary's name may have been
        // given to another file before the rename moved that file into place.
        struct stat placed {};
        // lstat, so a link placed at path is compared itself, not what it points to.
        if (lstat(path.c_str(), &placed) != 0 || placed.st_dev != mine.st_dev || placed.st_ino != mine.st_ino) {
            return SystemError::kAccessDenied;
        }
    }
    if (written != nullptr) {
        *written = FileId{mine.st_dev, mine.st_ino};
    }
    // Syncing the directory makes the rename itself durable; failing to open or sync it is
    // ignored, as the replacement has happened.
    int dirFd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return SystemError::kSuccess;
}

}  // namespace

uint32_t AtomicFile::ReadAll(const std::string& path, std::vector<uint8_t>& out)
{
    return Read(path, true, kDefaultReadLimit, out, nullptr);
}

uint32_t AtomicFile::ReadRegular(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes, FileId* id)
{
    return Read(path, false, maxBytes, out, id);
}

uint32_t AtomicFile::Replace(const std::string& path, const std::vector<uint8_t>& bytes, unsigned newFileMode)
{
    // Copies the existing regular file's permission and special bits (07777) and its group; lstat
    // so a link at path is not followed. e.g. an existing 0640 file stays 0640, while an absent
    // one gets newFileMode, 0664 by default. Always reports success: a failing fchmod or fchown
    // leaves the temporary's own values.
    const auto keepModeAndGroup = [&](int fd) {
        struct stat old {};
        if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            fchmod(fd, old.st_mode & 07777);
            if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
                // Not a member of the file's group: the file keeps our own group.
            }
        } else {
            fchmod(fd, newFileMode);
        }
        return SystemError::kSuccess;
    };
    return ReplaceFile(path, bytes, keepModeAndGroup, Check::None, nullptr);
}

uint32_t AtomicFile::Replace(const std::string& path, const std::vector<uint8_t>& bytes, const Prepare& prepare,
                             FileId* written)
{
    return ReplaceFile(path, bytes, prepare, Check::SameFileAfterRename, written);
}

uint32_t AtomicFile::PutAside(const std::string& path, std::string& aside)
{
    // The stamp has the form YYYYMMDD-HHMMSS in local time, 15 characters, well inside the 32-byte
    // buffer.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    // Tries the bare stamp, then the suffixes -1 to -99. RENAME_NOREPLACE makes a taken name fail
    // with EEXIST instead of being overwritten, which moves on to the next suffix; any other error
    // returns at once, and after 100 taken names the result is kAlreadyExists.
    for (int n = 0; n < 100; ++n) {
        aside = path + ".rejected-" + stamp + (n == 0 ? "" : "-" + std::to_string(n));
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return SystemError::kSuccess;
        }
        if (errno != EEXIST) {
            return SystemError::FromErrno(errno);
        }
    }
    return SystemError::kAlreadyExists;
}

}  // namespace platform
