/*
 * Tests the local-socket message transport: MsgSender writes a length-prefixed request to the
 * socket a MsgReceiver listens on and waits for the reply, PipeName maps a receiver name to its
 * socket paths, and MsgFrame reads either a reply or a refusal. Most tests run a RunningReceiver
 * named TestReceiver and reach it through MsgSender, while some use a raw LocalSocket to send
 * bytes MsgSender would not. They cover reply sizes and zero code units, busy and idle clients
 * under the worker limits, missing, stale and duplicate sockets, socket modes and
 * runtime-directory ownership, and peer checks, where root-only tests fork a child that drops to
 * uid 65534.
 */
#include "messaging/MsgFrame.h"
#include "messaging/MsgReceiver.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"
#include "platform/PeerCredentials.h"
#include "platform/SessionUser.h"
#include "platform/SystemError.h"
#include "tests/messaging/MessagingTestUtil.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using msgtest::LogRecorder;
using msgtest::RunningReceiver;
using platform::LocalSocket;
using platform::SystemError;
using testsupport::TestMachineRoot;

namespace {

const std::wstring kTestPipe = PipeName::FromReceiver(L"TestReceiver");

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Encodes v as four little-endian bytes, so Le32(100) is 64 00 00 00; the tests build frame
// headers with it by hand.
std::string Le32(uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// What a raw client got back: a refusal code, the end of the connection, or a reply.
struct RawAnswer {
    // Set when the receiver answered with a refusal frame rather than a reply.
    bool refused = false;
    uint32_t code = 0;  // refusal code, or the read status
    std::wstring reply;
};

// Sends raw bytes where MsgSender would build a proper frame, then reads one answer of at most 1
// << 20 bytes within 10 s; a failed connect leaves refused false and a code no case expects.
RawAnswer RawExchange(const std::string& bytes, bool closeWrite)
{
    LocalSocket socket;
    RawAnswer answer;
    if (LocalSocket::Connect(PipeName::ConnectPaths(kTestPipe).front(), 1000, socket) != 0) {
        answer.code = 0xDEAD;
        return answer;
    }
    socket.WriteAll(bytes.data(), bytes.size(), LocalSocket::Clock::now() + std::chrono::seconds(5));
    // Half-closing the write side lets the receiver see the end of a cut-short frame at once
    // instead of waiting out its request timeout.
    if (closeWrite) {
        socket.Shutdown(SHUT_WR);
    }
    answer.code = MsgFrame::Read(socket, 1 << 20, LocalSocket::Clock::now() + std::chrono::seconds(10), answer.reply,
                                 &answer.refused);
    return answer;
}

std::wstring EchoOk(const std::wstring& request) { return L"ok:" + request; }

}  // namespace

class PipeTransportTest : public ::testing::Test {
protected:
    TestMachineRoot root;
    LogRecorder log;
};

TEST_F(PipeTransportTest, RepliesOfAnyLengthArriveWholeAndAHandlerThatKeepsTheTextEchoes)
{
    // A handler that leaves the text alone sends the request back as the reply, as the last two
    // sends check.
    RunningReceiver receiver(L"TestReceiver", [](std::wstring& text) {
        if (text == L"long") {
            // 5000 code units, with a surrogate pair straddling the first 2048-byte chunk boundary.
            text = std::wstring(1023, L'a') + L"\U0001F600" + std::wstring(3975, L'b');
        } else if (text == L"huge") {
            // 3 Mi units, far beyond the one-megabyte size at which a request is refused below,
            // yet the reply must arrive whole.
            text = std::wstring(3 * 1024 * 1024, L'z');
        }
    });
    std::wstring text = L"long";
    ASSERT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    EXPECT_EQ(text, std::wstring(1023, L'a') + L"\U0001F600" + std::wstring(3975, L'b'));
    EXPECT_EQ(SystemError::GetLast(), 0u);

    text = L"huge";
    ASSERT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    EXPECT_EQ(text.size(), 3u * 1024 * 1024);

    text = L"{\"Action\":\"Refresh\"} \u00e9";
    ASSERT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    EXPECT_EQ(text, L"{\"Action\":\"Refresh\"} \u00e9");

    text = L"";
    ASSERT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    EXPECT_EQ(text, L"");
}

TEST_F(PipeTransportTest, AZeroCodeUnitCutsAReplysChunkButARequestArrivesWhole)
{
    RunningReceiver receiver(L"TestReceiver", [](std::wstring& text) {
        if (text == L"short") {
            text = std::wstring(L"ab\0cd", 5);
        } else if (text == L"chunks") {
            text = std::wstring(1024, L'a') + std::wstring(L"b\0c", 3) + std::wstring(1100, L'd');
        } else {
            text = L"a request of " + std::to_wstring(text.size()) + L" units, zero at " +
                   std::to_wstring(static_cast<long long>(text.find(L'\0')));
        }
    });
    std::wstring text = L"short";
    ASSERT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    EXPECT_EQ(text, L"ab");
    text = L"chunks";
    // Chunk two holds units 1024 to 2047: "b", the zero, "c" and 1021 of the 1100 'd', so the 79
    // 'd' left for chunk three are all that survive after the cut.
    ASSERT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    // Chunk 1: 1024 'a'; chunk 2: "b" then cut; chunk 3: the 79 'd' after the second chunk's end.
    EXPECT_EQ(text, std::wstring(1024, L'a') + L"b" + std::wstring(79, L'd'));

    // The handler sees what the client sent: a request cut at a zero unit would be served as its first part.
    text = std::wstring(L"{\"a\":1}\0junk", 12);
    ASSERT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    // {"a":1} is 7 units, so the zero sits at index 7 and all 12 units reach the handler.
    EXPECT_EQ(text, L"a request of 12 units, zero at 7");
}

TEST_F(PipeTransportTest, ASecondClientIsServedWhileTheFirstIsBusy)
{
    // entered tells the test the slow request is inside the handler; release lets that handler
    // finish.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RunningReceiver receiver(L"TestReceiver", [&](std::wstring& text) {
        if (text == L"slow") {
            entered.set_value();
            released.wait();
            text = L"slow done";
        } else {
            text = EchoOk(text);
        }
    });
    auto first = std::async(std::launch::async, [] {
        std::wstring text = L"slow";
        const uint32_t status = MsgSender::Send(kTestPipe, text);
        return std::make_pair(status, text);
    });
    // "fast" is sent only once the first worker is held in the handler, and release comes only
    // after "fast" has its reply, so the two connections are served side by side.
    entered.get_future().wait();
    std::wstring text = L"fast";
    EXPECT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    EXPECT_EQ(text, L"ok:fast");
    release.set_value();
    auto [status, reply] = first.get();
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(reply, L"slow done");
}

TEST_F(PipeTransportTest, AMissingReceiverFailsAtOnceWithFileNotFound)
{
    Logger::SetLevel(Logger::kLevelDebug);
    auto start = std::chrono::steady_clock::now();
    std::wstring text = L"request";
    // Send fails with kFileNotFound, leaves the request text as it was, and logs the full pipe
    // name PipeName builds.
    EXPECT_EQ(MsgSender::Send(PipeName::FromReceiver(L"NobodyListens"), text), SystemError::kFileNotFound);
    EXPECT_EQ(text, L"request");
    EXPECT_GE(log.Find(L"[DBG]MsgSender Could not open pip:{BE50E34E-8040-46CF-BE8A-38E81400B8B6}_NobodyListens, "
                       L"Err=The system cannot find the file specified."),
              0);

    // A socket file left behind by a receiver that died is no receiver either.
    {
        LocalSocket stale;
        // Closing the listener at the end of this scope leaves its socket file with nobody
        // listening, and MsgSender reports that as kFileNotFound too.
        ASSERT_EQ(LocalSocket::Listen(PipeName::ListenPath(kTestPipe), 0666, 4, stale), 0);
    }
    text = L"request";
    EXPECT_EQ(MsgSender::Send(kTestPipe, text), SystemError::kFileNotFound);
    // Both failures together stay under 500 ms, so neither is waited out.
    EXPECT_LT(Since(start).count(), 500);

    // A name that is no plain file name never reaches the file system.
    text = L"x";
    // Refused with kInvalidParameter instead of being turned into a path.
    EXPECT_EQ(MsgSender::Send(PipeName::FromReceiver(L"../../etc/x"), text), SystemError::kInvalidParameter);
}

TEST_F(PipeTransportTest, BadFramesAreRefusedAndTheReceiverKeepsServing)
{
    MsgReceiver::Limits limits;
    // Short, so the case that sends nothing ends after 300 ms.
    limits.requestTimeout = std::chrono::milliseconds(300);
    RunningReceiver receiver(L"TestReceiver", [](std::wstring& text) { text = EchoOk(text); }, limits);

    struct Case {
        const char* name;
        std::string bytes;
        bool closeWrite;
        bool refused;
        uint32_t code;
    };
    // The header counts bytes, so 3 is no whole number of units; 0xFFFFFFFF is the refusal mark,
    // not a length; 2 MiB is refused from the header alone; the two cut-short cases close their
    // write side and read the end of the connection as kBrokenPipe, not a refusal; the empty case
    // is refused with kTimeout once requestTimeout passes.
    const Case cases[] = {
        {"odd byte count", Le32(3) + "abc", false, true, MsgFrame::kInvalidData},
        {"refusal mark as a request", Le32(0xFFFFFFFFu) + Le32(5), false, true, MsgFrame::kInvalidData},
        {"larger than a megabyte", Le32(2u * 1024 * 1024), false, true, SystemError::kInsufficientBuffer},
        {"cut short", Le32(100) + std::string(10, 'x'), true, false, SystemError::kBrokenPipe},
        {"header cut short", std::string("\x04\x00", 2), true, false, SystemError::kBrokenPipe},
        {"nothing sent in time", std::string(), false, true, SystemError::kTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = RawExchange(c.bytes, c.closeWrite);
        EXPECT_EQ(answer.refused, c.refused);
        EXPECT_EQ(answer.code, c.code);
        // After each bad frame a proper request must still be answered, so no case stops or wedges
        // the receiver.
        std::wstring text = L"next";
        EXPECT_EQ(MsgSender::Send(kTestPipe, text), 0u);
        EXPECT_EQ(text, L"ok:next");
    }
    EXPECT_GE(log.Find(L"[ERR]MsgReceiver ReadFile from pipe failed: {BE50E34E-8040-46CF-BE8A-38E81400B8B6}_"
                       L"TestReceiver, Err=The data is invalid."),
              0);

    // A sender whose request is too large learns why (from a receiver with the
    // usual time limit: building 1.2 MB may take longer than 300 ms in a slow build).
    RunningReceiver patient(L"TestReceiverPatient", [](std::wstring& text) { text = EchoOk(text); });
    // 600 Ki units are 1,228,800 bytes, over a megabyte, so the receiver refuses and Send returns
    // that refusal's code.
    std::wstring big(600 * 1024, L'x');
    EXPECT_EQ(MsgSender::Send(PipeName::FromReceiver(L"TestReceiverPatient"), big), SystemError::kInsufficientBuffer);
}

TEST_F(PipeTransportTest, IdleClientsHoldAtMostTheWorkerBoundAndAreCutOff)
{
    MsgReceiver::Limits limits;
    // Two workers and a 400 ms limit: the two idle connections below take both workers, so the
    // queued send is served only after they are cut off, at least 250 ms and under 5 s later.
    limits.maxWorkers = 2;
    limits.requestTimeout = std::chrono::milliseconds(400);
    RunningReceiver receiver(L"TestReceiver", [](std::wstring& text) { text = EchoOk(text); }, limits);

    const std::string path = PipeName::ConnectPaths(kTestPipe).front();
    LocalSocket idle1;
    LocalSocket idle2;
    ASSERT_EQ(LocalSocket::Connect(path, 1000, idle1), 0);
    ASSERT_EQ(LocalSocket::Connect(path, 1000, idle2), 0);
    // Both workers now wait for requests that never come; the next client waits
    // in the queue until they are cut off, then it is served.
    auto start = std::chrono::steady_clock::now();
    std::wstring text = L"queued";
    EXPECT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    EXPECT_EQ(text, L"ok:queued");
    EXPECT_GE(Since(start).count(), 250);
    EXPECT_LT(Since(start).count(), 5000);
}

TEST_F(PipeTransportTest, StopEndsWaitingConnectionsAndRemovesTheSocket)
{
    // Held in a unique_ptr so the receiver can be destroyed mid-test and the time it takes
    // measured.
    auto receiver = std::make_unique<RunningReceiver>(L"TestReceiver", [](std::wstring&) {});
    const std::string path = PipeName::ConnectPaths(kTestPipe).front();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A TestReceiver socket is made with mode 0666, leaving access to the peer check.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    LocalSocket idle;
    ASSERT_EQ(LocalSocket::Connect(path, 1000, idle), 0);
    auto start = std::chrono::steady_clock::now();
    // Destroying the RunningReceiver stops and joins it; with an idle client still connected this
    // must finish within 2 s and remove the socket file.
    receiver.reset();
    EXPECT_LT(Since(start).count(), 2000);
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(PipeTransportTest, ASecondReceiverOfTheSameNameDoesNotStealTheSocket)
{
    RunningReceiver first(L"TestReceiver", [](std::wstring& text) { text = L"first"; });
    // A plain MsgReceiver on its own thread, because RunningReceiver's constructor waits out five
    // seconds and discards whether listening began.
    MsgReceiver second(L"TestReceiver", [](std::wstring& text) { text = L"second"; });
    std::thread secondThread([&] { second.Run(); });
    // It must fail to listen while the first holds the name, and requests keep reaching the first.
    EXPECT_FALSE(second.WaitListening(std::chrono::milliseconds(300)));
    std::wstring text = L"who";
    EXPECT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    EXPECT_EQ(text, L"first");
    // Stop and join before second leaves scope, since the thread refers to it.
    second.Stop();
    secondThread.join();
    EXPECT_GE(log.Find(L"[ERR]MsgReceiver CreateNamedPipe Fail"), 0);
}

TEST_F(PipeTransportTest, WindowReceiversListenInTheUsersOwnDirectory)
{
    RunningReceiver receiver(L"NorvaneSettingsSub", [](std::wstring& text) { text = L"window"; });
    // This name gets SessionUser access, and its socket goes under the user's runtime directory
    // with mode 0600 rather than the machine-wide 0666.
    EXPECT_EQ(receiver.Get().AccessRule(), MsgReceiver::Access::SessionUser);
    const std::string path = PipeName::ListenPath(PipeName::FromReceiver(L"NorvaneSettingsSub"));
    EXPECT_EQ(path, platform::MachinePaths::UserRuntimeDir() + "/{BE50E34E-8040-46CF-BE8A-38E81400B8B6}_NorvaneSettingsSub");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::wstring text;
    EXPECT_EQ(MsgSender::Send(PipeName::FromReceiver(L"NorvaneSettingsSub"), text), 0u);
    EXPECT_EQ(text, L"window");
}

TEST_F(PipeTransportTest, AUserRuntimeDirectoryThatIsNotTheUsersOwnIsAnErrorNotAPlace)
{
    const std::string dir = platform::MachinePaths::UserRuntimeDir();
    const std::string base = dir.substr(0, dir.rfind('/'));
    // Creates the directory when needed and returns its path; it must be exactly 0700 and owned by
    // the real uid.
    ASSERT_EQ(platform::MachinePaths::EnsureUserRuntimeDir(), dir);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());

    // A link in its place (to a directory someone else chose) is refused.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    // A symlink in the directory's place makes EnsureUserRuntimeDir return "" with kAccessDenied,
    // and ListenPath for a window receiver then returns "" too, so no socket is made through the
    // link.
    const std::string elsewhere = root.Resolve("/elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
    EXPECT_EQ(platform::MachinePaths::EnsureUserRuntimeDir(), "");
    EXPECT_EQ(platform::SystemError::GetLast(), platform::SystemError::kAccessDenied);
    EXPECT_EQ(PipeName::ListenPath(PipeName::FromReceiver(L"NorvaneSettings")), "");

    // So does a directory of another user.
    if (geteuid() == 0) {
        // Only root can chown: first the directory itself belongs to uid 65534, then it is the
        // user's again but its parent belongs to 65534, and both are refused.
        ASSERT_EQ(unlink(dir.c_str()), 0);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        EXPECT_EQ(platform::MachinePaths::EnsureUserRuntimeDir(), "");
        EXPECT_EQ(platform::SystemError::GetLast(), platform::SystemError::kAccessDenied);
        ASSERT_EQ(chown(base.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(dir.c_str(), getuid(), getgid()), 0);
        EXPECT_EQ(platform::MachinePaths::EnsureUserRuntimeDir(), "") << "the desktop's directory is someone else's";
    }

    // A window receiver there reports the failure and does not listen.
    MsgReceiver window(L"NorvaneSettings", [](std::wstring& text) { text = L"never"; });
    // Whichever refusal was left in place, the window receiver cannot listen and logs the
    // access-denied failure.
    std::thread windowThread([&] { window.Run(); });
    EXPECT_FALSE(window.WaitListening(std::chrono::milliseconds(300)));
    window.Stop();
    windowThread.join();
    EXPECT_GE(log.Find(L"[ERR]MsgReceiver CreateNamedPipe Fail, Err=Access is denied."), 0);
}

TEST_F(PipeTransportTest, PeerRules)
{
    using Access = MsgReceiver::Access;
    platform::PeerCredentials self;
    self.uid = geteuid();
    platform::PeerCredentials rootPeer;
    rootPeer.uid = 0;
    platform::PeerCredentials stranger;
    stranger.uid = 4242;
    stranger.gid = 4242;
    // SessionUser admits the peer's own uid and root; MachineWide admits root but not an unrelated
    // uid.
    EXPECT_TRUE(MsgReceiver::IsPeerAllowed(Access::SessionUser, self));
    EXPECT_TRUE(MsgReceiver::IsPeerAllowed(Access::SessionUser, rootPeer));
    EXPECT_FALSE(MsgReceiver::IsPeerAllowed(Access::SessionUser, stranger));
    EXPECT_TRUE(MsgReceiver::IsPeerAllowed(Access::MachineWide, rootPeer));
    EXPECT_FALSE(MsgReceiver::IsPeerAllowed(Access::MachineWide, stranger));
    // Only where a group named norvane exists: membership by primary gid admits a peer
    // machine-wide but not as the session user.
    if (struct group* gr = getgrnam("norvane")) {
        platform::PeerCredentials member = stranger;
        member.gid = gr->gr_gid;
        EXPECT_TRUE(MsgReceiver::IsPeerAllowed(Access::MachineWide, member));
        EXPECT_FALSE(MsgReceiver::IsPeerAllowed(Access::SessionUser, member));
    }
    if (geteuid() == 0) {
        // The owner of a private machine root runs the simulated machine.
        ASSERT_EQ(chown(root.Path().c_str(), 4242, 4242), 0);
        // With uid 4242 owning the machine root, that uid is admitted machine-wide only; ownership
        // goes back to root afterwards.
        EXPECT_TRUE(MsgReceiver::IsPeerAllowed(Access::MachineWide, stranger));
        EXPECT_FALSE(MsgReceiver::IsPeerAllowed(Access::SessionUser, stranger));
        ASSERT_EQ(chown(root.Path().c_str(), 0, 0), 0);
    }
}

TEST_F(PipeTransportTest, APeerOfAnotherUserIsRefusedAndOthersAreStillServed)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a peer with another user id";
    }
    RunningReceiver receiver(L"TestReceiver", [](std::wstring& text) { text = EchoOk(text); });
    // Let the other user reach the socket file; the peer check is what must stop it.
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups and gid are dropped before the uid, since after setuid the child could no longer
        // change them; exit code 90 keeps a setup failure apart from a wrong result.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(90);
        }
        std::wstring text = L"let me in";
        const uint32_t status = MsgSender::Send(kTestPipe, text);
        // The receiver closes on the refused peer at once: a sender still writing its
        // request sees the pipe closed (232) or reset (109), one waiting for the reply
        // sees it refused.
        const bool refused = status == SystemError::kAccessDenied || status == SystemError::kBrokenPipe ||
                             status == SystemError::kNoData;
        // A refused peer must also get no reply text; otherwise the status is printed and the
        // child exits 91.
        if (!(refused && text.empty())) {
            std::fprintf(stderr, "refused peer: status %u, text \"%ls\"\n", status, text.c_str());
        }
        _exit(refused && text.empty() ? 0 : 91);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    // The worker may log the refusal just after the peer read it.
    const std::wstring refused = L"[ERR]MsgReceiver peer refused: pid=" + std::to_wstring(child) + L", uid=65534";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log.Find(refused) < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(log.Find(refused), 0);

    std::wstring text = L"still here";
    EXPECT_EQ(MsgSender::Send(kTestPipe, text), 0u);
    EXPECT_EQ(text, L"ok:still here");
}

TEST_F(PipeTransportTest, ARootSenderReachesTheWindowsOfTheConsoleUser)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a window receiver as another user";
    }
    const uid_t user = 65534;  // nobody
    // Session c7 of uid 65534 is made the active session of seat0, so 65534 is the console user.
    testsupport::WriteFileBytes(root.Resolve("/run/systemd/sessions/c7"),
                                "UID=" + std::to_string(user) + "\nSTATE=active\nCLASS=user\n");
    testsupport::WriteFileBytes(root.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c7\n");
    if (!platform::SessionUser::FromUid(user)) {
        GTEST_SKIP() << "no account nobody";
    }
    // The desktop's runtime directory of the user, as logind makes it.
    const std::string userDir = platform::MachinePaths::Resolve("/run/user/" + std::to_string(user));
    // Made as the desktop would: /run/user at 0755, then the user's directory at 0700 owned by the
    // user, all under the machine root.
    ASSERT_EQ(platform::MachinePaths::EnsureDirectory(platform::MachinePaths::Resolve("/run/user"), 0755), 0);
    ASSERT_EQ(platform::MachinePaths::EnsureDirectory(userDir, 0700), 0);
    ASSERT_EQ(chown(userDir.c_str(), user, user), 0);
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);

    // The child writes one byte on ready once its receiver listens, and the parent reads it before
    // sending, so the send never finds the directory empty.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) {
            _exit(90);
        }
        // served keeps the child's receiver up until its one request has been answered, up to 10
        // s.
        std::promise<void> served;
        {
            RunningReceiver window(L"NorvaneSettingsSub", [&](std::wstring& text) {
                text = L"window of nobody";
                served.set_value();
            });
            [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
            served.get_future().wait_for(std::chrono::seconds(10));
        }
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::wstring text = L"refresh";
    // Sent as root with no user named, the request still reaches the window receiver in the
    // console user's runtime directory.
    EXPECT_EQ(MsgSender::Send(PipeName::FromReceiver(L"NorvaneSettingsSub"), text), 0u);
    EXPECT_EQ(text, L"window of nobody");
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

TEST_F(PipeTransportTest, RefusalsOfOnePeerAreLoggedOncePerIntervalWithACount)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a peer with another user id";
    }
    MsgReceiver::Limits limits;
    limits.peerLogInterval = std::chrono::milliseconds(300);
    auto receiver = std::make_unique<RunningReceiver>(L"TestReceiver", [](std::wstring& text) { text = EchoOk(text); },
                                                      limits);
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    int stop[2];
    int report[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A user who may not connect does so as fast as it can until told to stop.
        close(stop[1]);
        // With its copy of stop's write end closed above, the child's read sees end-of-file as
        // soon as the parent closes its own.
        close(report[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(90);
        }
        // Non-blocking, so the read fails while no data is there and the loop goes on until the
        // parent closes stop and read returns 0; a million refusals is a hard cap.
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        const std::string path = PipeName::ConnectPaths(kTestPipe).front();
        uint32_t refusals = 0;
        char b = 0;
        while (read(stop[0], &b, 1) < 0 && refusals < 1000000) {
            LocalSocket socket;
            std::wstring reply;
            bool refused = false;
            // A reply limit of 0 is enough because only a kAccessDenied refusal is expected;
            // anything else exits 91.
            if (LocalSocket::Connect(path, 1000, socket) != 0 ||
                MsgFrame::Read(socket, 0, LocalSocket::Clock::now() + std::chrono::seconds(5), reply, &refused) !=
                    SystemError::kAccessDenied) {
                _exit(91);
            }
            ++refusals;
        }
        // The count goes back through report; 92 marks a short write.
        _exit(write(report[1], &refusals, sizeof(refusals)) == sizeof(refusals) ? 0 : 92);
    }
    close(stop[0]);
    close(report[1]);
    // Once a second line about the user shows (an interval after the first), it stops.
    EXPECT_TRUE(log.WaitFor(L" times from uid 65534 since the last such line", std::chrono::seconds(20)));
    close(stop[1]);
    uint32_t refusals = 0;
    EXPECT_EQ(read(report[0], &refusals, sizeof(refusals)), static_cast<ssize_t>(sizeof(refusals)));
    close(report[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    // The receiver's end reports what was held back since.
    receiver.reset();

    // Every refusal is counted in exactly one line: a first line counts one, later ones say how many.
    uint64_t counted = 0;
    size_t lines = 0;
    for (const std::wstring& line : log.Lines()) {
        if (line.find(L"[ERR]MsgReceiver peer refused") == std::wstring::npos) {
            continue;
        }
        ++lines;
        const size_t times = line.find(L" times from uid 65534 since the last such line");
        if (times == std::wstring::npos) {
            // A line without a count is the first of an interval and stands for one refusal; it
            // must name the uid and the pipe.
            EXPECT_NE(line.find(L", uid=65534, pipe=" + kTestPipe), std::wstring::npos) << std::string(line.begin(), line.end());
            counted += 1;
            continue;
        }
        // For a summary such as "(37 times from uid 65534 since the last such line", the number
        // runs from just after the '(' before " times" up to it, here 37.
        const size_t number = line.rfind(L'(', times) + 1;
        counted += std::stoull(line.substr(number, times - number));
    }
    EXPECT_EQ(counted, refusals);
    // Two to four lines for the whole run, with more refusals than lines, shows refusals were held
    // back and summed rather than logged one by one.
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, 4u) << refusals << " refusals";
    EXPECT_GT(refusals, lines);
}
