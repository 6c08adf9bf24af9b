/*
 * Starts a sound file from the data files directory with an external player and keeps its pid in
 * playing_, so that the next Play or a Stop can end it. Stop and Play touch playing_ only under
 * mutex_. Play calls Stop before it takes the lock itself, because std::mutex is not recursive. On
 * a machine root other than "/" nothing is started, and each name becomes one line of the played
 * record.
 */
#include "platform/SoundPlayer.h"

#include "platform/MachinePaths.h"
#include "platform/ProcFs.h"
#include "platform/ProcessLauncher.h"
#include "platform/SessionUser.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::mutex SoundPlayer::mutex_;
pid_t SoundPlayer::playing_ = 0;

std::string SoundPlayer::PlayedRecordPath() { return MachinePaths::RuntimeDir() + "/sound/played"; }

void SoundPlayer::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (playing_ > 0) {
        // Only our player: the number may belong to someone else by now.
        const std::string name = ProcFs::ExecutableName(playing_);
        if (name == "pw-play" || name == "paplay" || name == "pw-cat") {
            kill(playing_, SIGTERM);
        }
        // The pid is forgotten whether or not the name matched.
        playing_ = 0;
    }
}

uint32_t SoundPlayer::Play(const std::string& fileName)
{
    // A name containing a slash could reach outside the sounds directory, so only a bare file name
    // is accepted.
    if (fileName.empty() || fileName.find('/') != std::string::npos) {
        return SystemError::kInvalidParameter;
    }
    if (!MachinePaths::IsSystemRoot()) {
        const std::string record = PlayedRecordPath();
        MachinePaths::EnsureDirectory(record.substr(0, record.rfind('/')), 0755);
        const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            return SystemError::FromErrno(errno);
        }
        const std::string line = fileName + "\n";
        const ssize_t n = write(fd, line.data(), line.size());
        // errno is saved before close, which may overwrite it.
        const int err = errno;
        close(fd);
        return n == static_cast<ssize_t>(line.size()) ? SystemError::kSuccess : SystemError::FromErrno(err);
    }
    const std::string path = MachinePaths::DataFilesDir() + "/sounds/" + fileName;
    if (access(path.c_str(), R_OK) != 0) {
        return SystemError::kFileNotFound;
    }
    std::string player = ProcessLauncher::FindProgram("pw-play");
    if (player.empty()) {
        player = ProcessLauncher::FindProgram("paplay");
    }
    if (player.empty()) {
        return SystemError::kFileNotFound;
    }
    ProcessLauncher::Options options;
    // A privileged caller launches the player as the active session user. If there is no such
    // user, the call fails with kNotFound before anything is stopped.
    if (ProcessLauncher::IsPrivileged()) {
        const auto user = SessionUser::FindActive();
        if (!user) {
            return SystemError::kNotFound;
        }
        options = ProcessLauncher::ForUser(*user);
    }
    options.program = player;
    options.args = {path};
    options.quiet = true;
    // The previous sound ends only once everything needed to start the new one has been found.
    Stop();
    pid_t pid = 0;
    const uint32_t code = ProcessLauncher::Launch(options, &pid);
    if (code == SystemError::kSuccess) {
        std::lock_guard<std::mutex> lock(mutex_);
        playing_ = pid;
    }
    return code;
}

}  // namespace platform
