// What a hostile local account does to the files it shares with the root
// service; the installed-machine tests run it as such an account.
//   hold-lock PATH            opens PATH read-only (all flock needs) and holds an
//                             exclusive lock on it until killed; prints "held",
//                             or "refused <errno>" when it cannot open PATH
//   truncate-loop PATH MS     for MS milliseconds cuts PATH to nothing and puts
//                             its content back, over and over; prints "started"
//                             first and "cut <count>" at the end
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int HoldLock(const char* path)
{
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::printf("refused %s\n", strerrorname_np(errno));
        return 1;
    }
    if (flock(fd, LOCK_EX) != 0) {
        std::printf("refused %s\n", strerrorname_np(errno));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}

int TruncateLoop(const char* path, int ms)
{
    const int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::printf("refused %s\n", strerrorname_np(errno));
        return 1;
    }
    std::vector<char> content(4096);
    const ssize_t n = pread(fd, content.data(), content.size(), 0);
    content.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::printf("started\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    long count = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (ftruncate(fd, 0) != 0) {
            break;
        }
        ++count;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
    std::printf("cut %ld\n", count);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "hold-lock" && argc == 3) {
        return HoldLock(argv[2]);
    }
    if (cmd == "truncate-loop" && argc == 4) {
        return TruncateLoop(argv[2], std::atoi(argv[3]));
    }
    return 64;
}
