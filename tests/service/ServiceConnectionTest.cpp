// The system-support service against local users who misuse its socket:
// texts that are no complete request, connections held open without a
// request, values that would forge log lines, floods of refused connections.
// The misbehaving side runs as an unprivileged user where it needs one.
#include "messaging/MsgApp.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgFrame.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "messaging/SerializeUtil.h"
#include "platform/LocalSocket.h"
#include "platform/SharedAccess.h"
#include "platform/SystemError.h"
#include "tests/framework/SimMachine.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using platform::LocalSocket;
using platform::SystemError;
using testsupport::ServiceUnderTest;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;

namespace {

const std::wstring kServicePipe = PipeName::FromReceiver(L"NorSysSupSvc");

// Accounts without an entry in the user database: what counts is the id the kernel reports.
constexpr uid_t kMember = 4242;
constexpr uid_t kOtherMember = 4243;
constexpr uid_t kOutsider = 4244;

MsgEngine Ask(const std::wstring& module, const std::wstring& function, const std::wstring& value = L"")
{
    MsgEngine request;
    request.module = module;
    request.function = function;
    request.dataValue = value;
    MsgSender::SendJson(kServicePipe, request);
    return request;
}

// Runs body in a child process as uid:gid without other groups; returns the child's pid.
pid_t ForkAs(uid_t uid, gid_t gid, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(90);
        }
        _exit(body());
    }
    return pid;
}

int ExitCodeOf(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ServiceConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Start());
        ASSERT_TRUE(service.Start(root.Path()));
    }

    // Lets other users reach the socket file, so that only the service's own
    // checks stand in their way; the group id of the service's users.
    bool OpenToOtherUsers(gid_t& group)
    {
        const struct group* gr = getgrnam(platform::SharedAccess::kSystemGroup);
        if (geteuid() != 0 || gr == nullptr) {
            return false;
        }
        group = gr->gr_gid;
        return chmod(root.Path().c_str(), 0755) == 0;
    }

    TestMachineRoot root;
    SimMachine sim;
    ServiceUnderTest service;
};

}  // namespace

TEST_F(ServiceConnectionTest, OnlyACompleteWellFormedRequestIsActedOn)
{
    const std::wstring off = L"{\"Module\":\"AutoBoot\",\"Function\":\"SetOnOff\",\"DataValue\":\"0\"}";
    ASSERT_EQ(Ask(L"AutoBoot", L"SetOnOff", L"1").received, L"1");
    ASSERT_EQ(Ask(L"AutoBoot", L"GetOnOff").dataValue, L"1");

    struct Case {
        const char* name;
        std::wstring text;
    };
    const Case cases[] = {
        {"cut off", L"{\"Module\":\"AutoBoot\",\"Function\":\"SetOnOff\",\"DataValue\":\"0\", !!! this is not JSON"},
        {"cut by U+0000", off + std::wstring(1, L'\0') + L"junk"},
        // A reader that cut each chunk at its zero unit would see the two ends joined.
        {"U+0000 cutting out the middle",
         L"{\"Module\":\"AutoBoot\",\"Function\":\"SetOnOff\",\"DataValue\":\"0\"" + std::wstring(1, L'\0') +
             std::wstring(1100, L' ') + L"}"},
        {"a second document after it", off + L"{\"Module\":\"AutoBoot\",\"Function\":\"GetOnOff\"}"},
        {"a member twice",
         L"{\"Module\":\"AutoBoot\",\"Function\":\"GetOnOff\",\"Function\":\"SetOnOff\",\"DataValue\":\"0\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring reply = c.text;
        ASSERT_EQ(MsgSender::Send(kServicePipe, reply), 0u);
        MsgEngine answer;
        answer.FromJson(SerializeUtil::ToJson(reply));
        EXPECT_EQ(answer.received, L"") << reply;
        EXPECT_EQ(Ask(L"AutoBoot", L"GetOnOff").dataValue, L"1") << "switched off by a text that is no request";
    }
    EXPECT_TRUE(service.WaitForLog("[ERR]SerializeUtil::ToJson Fail: ", static_cast<int>(std::size(cases))));

    // The same request whole is served.
    std::wstring reply = off;
    ASSERT_EQ(MsgSender::Send(kServicePipe, reply), 0u);
    MsgEngine answer;
    answer.FromJson(SerializeUtil::ToJson(reply));
    EXPECT_EQ(answer.received, L"1");
    EXPECT_EQ(Ask(L"AutoBoot", L"GetOnOff").dataValue, L"0");
}

TEST_F(ServiceConnectionTest, IdleConnectionsOfOneUserDoNotHoldUpAnother)
{
    gid_t group = 0;
    if (!OpenToOtherUsers(group)) {
        GTEST_SKIP() << "needs root and the group " << platform::SharedAccess::kSystemGroup;
    }
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // A member of the group opens a hundred connections and sends nothing.
    const pid_t holder = ForkAs(kMember, group, [&] {
        close(ready[0]);
        close(release[1]);
        const std::string path = PipeName::ConnectPaths(kServicePipe).front();
        std::vector<LocalSocket> idle(100);
        for (LocalSocket& socket : idle) {
            LocalSocket::Connect(path, 1000, socket);
        }
        char b = 'r';
        if (write(ready[1], &b, 1) != 1) {
            return 1;
        }
        return read(release[0], &b, 1) == 0 ? 0 : 2;  // holds them until the test is done
    });
    ASSERT_GT(holder, 0);
    close(ready[1]);
    close(release[0]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);

    // Requests wait for the modules' start events; the time counted here is the connections' alone.
    ASSERT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceNotice"));
    const pid_t other = ForkAs(kOtherMember, group, [] {
        const auto start = std::chrono::steady_clock::now();
        const MsgEngine reply = Ask(L"WifiBooster", L"Support");
        if (reply.received != L"1") {
            return 1;
        }
        return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100) ? 0 : 2;
    });
    EXPECT_EQ(ExitCodeOf(other), 0) << "1: the other user was not served, 2: not within 100 ms";
    close(release[1]);
    EXPECT_EQ(ExitCodeOf(holder), 0);
    EXPECT_TRUE(service.WaitForLog("[ERR]MsgReceiver too many connections of one user: "));
    EXPECT_TRUE(service.WaitForLog(", uid=" + std::to_string(kMember) + ", pipe="));
}

TEST_F(ServiceConnectionTest, ValuesThatWouldForgeLogLinesStayInTheirRecord)
{
    const std::wstring forged = L"\n[25-01-01 00:00:00][ERR]forged by a client";
    MsgApp tray;
    tray.action = L"TrayUpdate";
    tray.data = L"TRAY_QUICK_ON" + forged;
    EXPECT_EQ(MsgSender::SendJson(kServicePipe, tray), 0u);
    MsgApp unknown;
    unknown.action = L"Explode" + forged;
    EXPECT_EQ(MsgSender::SendJson(kServicePipe, unknown), 0u);
    Ask(L"AutoBoot" + forged, L"GetOnOff");
    EXPECT_TRUE(service.WaitForLog("\\n[25-01-01 00:00:00][ERR]forged by a client"));

    EXPECT_EQ(service.Stop(), 0);
    const std::string log = service.Log();
    EXPECT_EQ(log.find("\n[25-01-01 00:00:00][ERR]forged"), std::string::npos) << log;
}

TEST_F(ServiceConnectionTest, AFloodOfRefusedOrEmptyConnectionsWritesALineAndACount)
{
    gid_t group = 0;
    if (!OpenToOtherUsers(group)) {
        GTEST_SKIP() << "needs root and the group " << platform::SharedAccess::kSystemGroup;
    }
    constexpr int kConnections = 300;
    const std::string path = PipeName::ConnectPaths(kServicePipe).front();
    // A user outside the group, refused each time.
    const pid_t outsider = ForkAs(kOutsider, kOutsider, [&] {
        for (int i = 0; i < kConnections; ++i) {
            LocalSocket socket;
            std::wstring reply;
            bool refused = false;
            if (LocalSocket::Connect(path, 1000, socket) != 0 ||
                MsgFrame::Read(socket, 0, LocalSocket::Clock::now() + std::chrono::seconds(5), reply, &refused) !=
                    SystemError::kAccessDenied) {
                return 1;
            }
        }
        return 0;
    });
    // A member who connects and ends each connection without a request.
    const pid_t member = ForkAs(kMember, group, [&] {
        for (int i = 0; i < kConnections; ++i) {
            LocalSocket socket;
            if (LocalSocket::Connect(path, 1000, socket) != 0) {
                return 1;
            }
            socket.Shutdown(SHUT_WR);
            char b = 0;
            if (socket.ReadExact(&b, 1, LocalSocket::Clock::now() + std::chrono::seconds(5)) != ECONNRESET) {
                return 2;  // the service closes its end without an answer
            }
        }
        return 0;
    });
    EXPECT_EQ(ExitCodeOf(outsider), 0);
    EXPECT_EQ(ExitCodeOf(member), 0);
    // What was held back is counted when the service ends.
    EXPECT_EQ(service.Stop(), 0);
    const std::string log = service.Log();
    const std::string held = " times from uid ";
    EXPECT_EQ(ServiceUnderTest::Count(log, "[ERR]MsgReceiver peer refused"), 2) << log;
    EXPECT_NE(log.find("[ERR]MsgReceiver peer refused: pid="), std::string::npos);
    EXPECT_NE(log.find("(" + std::to_string(kConnections - 1) + held + std::to_string(kOutsider) +
                       " since the last such line, not logged before the end)"),
              std::string::npos)
        << log;
    EXPECT_EQ(ServiceUnderTest::Count(log, "[ERR]MsgReceiver ReadFile from pipe failed"), 2) << log;
    EXPECT_NE(log.find("(" + std::to_string(kConnections - 1) + held + std::to_string(kMember) +
                       " since the last such line, not logged before the end), Err="),
              std::string::npos)
        << log;
}
