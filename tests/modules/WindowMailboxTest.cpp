// The window mailbox other processes find and steer a window through, and
// the battery life extender's "GoPage" on it.
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"
#include "platform/RemoteWindow.h"
#include "platform/SystemError.h"
#include "platform/WindowMailbox.h"
#include "tests/modules/PowerTestRig.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using platform::LocalSocket;
using platform::RemoteWindow;
using platform::SystemError;
using platform::WindowMailbox;
using testsupport::PowerTestRig;
using testsupport::TestMachineRoot;

namespace {

constexpr const wchar_t* kClass = L"NorvaneSettings";
constexpr const wchar_t* kTitle = L"Norvane Settings";  // the English "PC_NORVANESETTINGS_TITLE"

// A window's mailbox that keeps every letter it takes.
class RecordingWindow {
public:
    int Open(const std::wstring& cls = kClass, const std::wstring& title = kTitle)
    {
        return mailbox.Open(cls, title, [this](const WindowMailbox::Letter& letter) {
            std::lock_guard<std::mutex> lock(mutex);
            if (refuse != 0 && letter.message == refuse) {
                return false;
            }
            letters.push_back(letter);
            changed.notify_all();
            return true;
        });
    }
    std::vector<WindowMailbox::Letter> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return letters.size() >= count; });
        return letters;
    }

    WindowMailbox mailbox;
    uint32_t refuse = 0;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WindowMailbox::Letter> letters;
};

// Runs body in a child process as uid/gid; its exit code.
template <typename Body>
int AsUser(uid_t uid, gid_t gid, Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
            _exit(100);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A machine root whose console user is this test's user, as the finder of a privileged process asks.
class DesktopRoot : public TestMachineRoot {
public:
    DesktopRoot()
    {
        testsupport::WriteFileBytes(Resolve("/run/systemd/sessions/c1"),
                                    "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
        testsupport::WriteFileBytes(Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    }
};

}  // namespace

TEST(WindowMailboxTest, AFoundWindowTakesRestoreRaiseAndPostedMessagesInOrder)
{
    DesktopRoot root;
    RecordingWindow window;
    EXPECT_FALSE(RemoteWindow::Find(kClass, kTitle).has_value());
    ASSERT_EQ(window.Open(), 0);

    const auto found = RemoteWindow::Find(kClass, kTitle);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->Owner(), getuid());
    EXPECT_FALSE(RemoteWindow::Find(kClass, L"Another title").has_value());
    EXPECT_FALSE(RemoteWindow::Find(L"OtherClass", kTitle).has_value());

    EXPECT_EQ(found->Restore(), SystemError::kSuccess);
    EXPECT_EQ(found->Raise(), SystemError::kSuccess);
    EXPECT_EQ(found->Post(11023, 2, -7), SystemError::kSuccess);
    EXPECT_EQ(found->Post(11024, INT64_MAX, INT64_MIN), SystemError::kSuccess);
    const auto letters = window.WaitFor(4);
    ASSERT_EQ(letters.size(), 4u);
    EXPECT_EQ(letters[0].verb, WindowMailbox::Verb::Restore);
    EXPECT_EQ(letters[1].verb, WindowMailbox::Verb::Raise);
    EXPECT_EQ(letters[2].verb, WindowMailbox::Verb::Post);
    EXPECT_EQ(letters[2].message, 11023u);
    EXPECT_EQ(letters[2].wParam, 2);
    EXPECT_EQ(letters[2].lParam, -7);
    EXPECT_EQ(letters[2].senderPid, getpid());
    EXPECT_EQ(letters[2].senderUid, getuid());
    EXPECT_EQ(letters[3].wParam, INT64_MAX);
    EXPECT_EQ(letters[3].lParam, INT64_MIN);

    // Closed: gone for finders and for holders of the earlier find.
    window.mailbox.Close();
    EXPECT_FALSE(RemoteWindow::Find(kClass, kTitle).has_value());
    EXPECT_EQ(found->Post(11023, 2, 0), SystemError::kNotFound);
}

TEST(WindowMailboxTest, OneLiveWindowPerClassAndTitleAndALeftOverSocketIsReplaced)
{
    DesktopRoot root;
    RecordingWindow first;
    ASSERT_EQ(first.Open(), 0);
    RecordingWindow second;
    EXPECT_EQ(second.Open(), EADDRINUSE);
    EXPECT_EQ(second.Open(kClass, L"Norvane Settings 2"), 0);
    second.mailbox.Close();
    EXPECT_EQ(second.Open(L"bad/class"), EINVAL);
    EXPECT_EQ(second.Open(L""), EINVAL);

    // A window that died left its socket file: nobody answers there, and a new window takes the name.
    const std::string path = WindowMailbox::PathFor(getuid(), kClass, kTitle);
    first.mailbox.Close();
    LocalSocket stale;
    ASSERT_EQ(LocalSocket::Listen(path, 0600, 1, stale), 0);
    stale.Close();
    EXPECT_FALSE(RemoteWindow::Find(kClass, kTitle).has_value());
    ASSERT_EQ(second.Open(), 0);
    EXPECT_TRUE(RemoteWindow::Find(kClass, kTitle).has_value());
}

TEST(WindowMailboxTest, TheWindowDecidesWhatItTakesAndMalformedLettersAreRefused)
{
    DesktopRoot root;
    RecordingWindow window;
    window.refuse = 4242;
    ASSERT_EQ(window.Open(), 0);
    const auto found = RemoteWindow::Find(kClass, kTitle);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->Post(4242, 0, 0), SystemError::kInvalidParameter);

    // A frame that is not a letter (bad magic, then an unknown verb) is answered 87 and nothing arrives.
    for (const uint8_t verb : {uint8_t {1}, uint8_t {9}}) {
        LocalSocket raw;
        ASSERT_EQ(LocalSocket::Connect(found->Path(), 1000, raw), 0);
        uint8_t frame[WindowMailbox::kFrameSize] = {'N', 'V', 'W', verb == 1 ? uint8_t {'X'} : uint8_t {'M'}, 1, 0,
                                                    verb, 0};
        const auto deadline = LocalSocket::Clock::now() + std::chrono::seconds(2);
        ASSERT_EQ(raw.WriteAll(frame, sizeof(frame), deadline), 0);
        uint8_t answer[4] = {};
        ASSERT_EQ(raw.ReadExact(answer, sizeof(answer), deadline), 0);
        EXPECT_EQ(answer[0], SystemError::kInvalidParameter);
    }
    // A sender that says nothing and leaves is a finder; the window goes on serving.
    EXPECT_EQ(found->Post(11023, 2, 0), SystemError::kSuccess);
    EXPECT_EQ(window.WaitFor(1).size(), 1u);
}

TEST(WindowMailboxTest, OtherUsersCannotReachAWindowNorImpersonateOne)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    DesktopRoot root;
    RecordingWindow window;
    ASSERT_EQ(window.Open(), 0);
    const std::string path = WindowMailbox::PathFor(getuid(), kClass, kTitle);
    // Another user finds nothing and cannot connect.
    EXPECT_EQ(AsUser(65534, 65534,
                     [&] {
                         LocalSocket s;
                         const bool found = RemoteWindow::FindOfUser(0, kClass, kTitle).has_value();
                         return (found ? 1 : 0) + (LocalSocket::Connect(path, 200, s) == EACCES ? 0 : 2);
                     }),
              0);
    EXPECT_TRUE(window.WaitFor(0).empty());

    // A listener at another user's mailbox path that is not run by that user is not that user's window.
    const std::string userDir = platform::MachinePaths::UserRuntimeDirOf(65534);
    std::filesystem::create_directories(userDir + "/windows");
    LocalSocket impostor;
    const std::string otherPath = WindowMailbox::PathFor(65534, kClass, kTitle);
    ASSERT_EQ(LocalSocket::Listen(otherPath, 0666, 4, impostor), 0);
    EXPECT_FALSE(RemoteWindow::FindOfUser(65534, kClass, kTitle).has_value());
}

TEST(WindowMailboxTest, GoPageSteersTheRunningSettingsWindowToThePowerCategory)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());
    // The service runs as the console user here, so our window is the console user's.
    RecordingWindow window;
    ASSERT_EQ(window.Open(), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "BatteryLifeExtenderPlus", "GoPage"}), 0);
    const auto letters = window.WaitFor(2);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0].verb, WindowMailbox::Verb::Restore);
    EXPECT_EQ(letters[1].verb, WindowMailbox::Verb::Post);
    EXPECT_EQ(letters[1].message, 11023u);
    EXPECT_EQ(letters[1].wParam, 2);
    EXPECT_EQ(letters[1].lParam, 0);
    EXPECT_EQ(rig.CountLaunches("-Go-BatteryLifeExt"), 0);

    // Without the window the application is started on the page.
    window.mailbox.Close();
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "BatteryLifeExtenderPlus", "GoPage"}), 0);
    EXPECT_TRUE(rig.WaitForLaunch("-Go-BatteryLifeExt"));
}
