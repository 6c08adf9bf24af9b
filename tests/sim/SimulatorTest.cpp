// The simulated firmware process: state, profiles, default answers, control
// front end, shutdown, and clients that misbehave.
#include "platform/DeviceChannel.h"
#include "platform/DeviceFrame.h"
#include "platform/DeviceSocket.h"
#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"
#include "sim/firmware/FirmwareServer.h"
#include "sim/firmware/FirmwareState.h"
#include "sim/firmware/SimControlClient.h"
#include "tests/framework/SimMachine.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::DeviceChannel;
using platform::DeviceSocket;
using testsupport::ReadFileBytes;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;

namespace {

// Control code these tests pair with 21-byte requests; a 20-byte input to it comes back with 87.
constexpr uint32_t kCall21 = 0x82774004u;
// Control code these tests pair with 256-byte requests; an output buffer of 255 with it comes back
// with 87.
constexpr uint32_t kCall256 = 0x82774008u;

// Outcome of one device call: rc is 0 on success, otherwise the open or control failure code;
// bytes is the answer cut to the length returned.
struct Reply {
    uint32_t rc = 0;
    std::vector<uint8_t> bytes;
};

// Opens a fresh channel for each call, so every call is its own connection and is logged under
// this process's pid.
Reply Call(uint32_t control, std::vector<uint8_t> input, size_t outSize)
{
    DeviceChannel channel;
    Reply reply;
    reply.rc = channel.Open(FirmwareServer::DeviceSocketPath());
    // On a failed open, bytes stays empty, so a test that reads .at(4) throws instead of reading
    // past the end.
    if (reply.rc != 0) {
        return reply;
    }
    reply.bytes.assign(outSize, 0);
    uint32_t returned = 0;
    reply.rc = channel.Control(control, input.data(), input.size(), reply.bytes.data(), outSize, returned);
    // Trims the zero-filled buffer to the count the simulator reports, so an echo compares equal
    // to the input only when the lengths match too.
    reply.bytes.resize(returned);
    return reply;
}

// Builds a zero-filled request of size bytes: the two fixed leading bytes, the function at index
// 2, byte 4 as the status, and data from index 5. Request(21, 0x7A, {0xBB, 0xAA}) gives 43 58 7A
// 00 00 BB AA followed by 14 zeros.
std::vector<uint8_t> Request(size_t size, uint8_t function, std::initializer_list<uint8_t> data)
{
    std::vector<uint8_t> r(size, 0);
    r[0] = 0x43;
    r[1] = 0x58;
    r[2] = function;
    size_t i = 5;
    for (uint8_t b : data) {
        r[i++] = b;
    }
    return r;
}

// Waits until process pid has exited; false after timeoutMs.
bool WaitGone(pid_t pid, int timeoutMs)
{
    // A pidfd polls readable once its process has exited, which gives the wait a timeout without
    // having to be the parent.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // ESRCH means there is no such process, so it has already gone; any other failure counts
        // as not gone.
        return errno == ESRCH;
    }
    pollfd p {fd, POLLIN, 0};
    // poll returns 1 when readable, 0 on timeout and -1 on error; only the first counts as gone.
    const bool gone = poll(&p, 1, timeoutMs) == 1;
    close(fd);
    return gone;
}

}  // namespace

TEST(SimulatorTest, StateSurvivesARestartAndPowerShowsInThePowerSupplyFiles)
{
    // Declared before sim, so it is destroyed after it.
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    const std::string ps = root.Path() + "/sys/class/power_supply";
    // The default profile starts with AC on and the battery at 80 percent.
    EXPECT_EQ(ReadFileBytes(ps + "/AC/online"), "1\n");
    EXPECT_EQ(ReadFileBytes(ps + "/BAT0/capacity"), "80\n");

    EXPECT_EQ(SimMachine::Cli({"set", "ac", "off"}), 0);
    EXPECT_EQ(SimMachine::Cli({"set", "battery-percent", "42"}), 0);
    EXPECT_EQ(SimMachine::Cli({"set", "battery-temperature", "45"}), 0);
    // Function 0x7A with data BB AA is answered with AA in the status byte. After the restart, the
    // same call shows as enabled["122"], since 122 is 0x7A in decimal.
    EXPECT_EQ(Call(kCall21, Request(21, 0x7A, {0xBB, 0xAA}), 21).bytes.at(4), 0xAA);
    EXPECT_EQ(ReadFileBytes(ps + "/AC/online"), "0\n");
    EXPECT_EQ(ReadFileBytes(ps + "/BAT0/capacity"), "42\n");
    // The file holds tenths of a degree: 45 becomes 450.
    EXPECT_EQ(ReadFileBytes(ps + "/BAT0/temp"), "450\n");
    EXPECT_EQ(ReadFileBytes(ps + "/BAT0/status"), "Discharging\n");

    // A Start without a profile keeps the saved state instead of taking the default profile's
    // values.
    ASSERT_TRUE(sim.Stop());
    ASSERT_TRUE(sim.Start());
    const Json::Value state = sim.State();
    EXPECT_EQ(state["profile"].asString(), "default");
    EXPECT_FALSE(state["power"]["ac"].asBool());
    EXPECT_EQ(state["power"]["batteryPercent"].asInt(), 42);
    EXPECT_EQ(state["power"]["batteryTemperature"].asInt(), 45);
    EXPECT_TRUE(state["enabled"]["122"].asBool());
}

TEST(SimulatorTest, TheProfileDecidesFeaturesStartingValuesAndWhichEnablesAreTaken)
{
    TestMachineRoot root;
    SimMachine sim;
    // The classic profile starts differently from the default one: USB charging kind s3 and a full
    // battery.
    ASSERT_TRUE(sim.Start("classic"));
    const Json::Value state = sim.State();
    EXPECT_EQ(state["profile"].asString(), "classic");
    EXPECT_EQ(state["features"]["usbCharging"]["kind"].asString(), "s3");
    EXPECT_EQ(state["power"]["batteryPercent"].asInt(), 100);

    EXPECT_EQ(Call(kCall21, Request(21, 0x7A, {0xBB, 0xAA}), 21).bytes.at(4), 0xAA);
    // This model has no 0x86: the enable comes back not done, as any unknown request.
    const Reply no = Call(kCall21, Request(21, 0x86, {0xBB, 0xAA}), 21);
    // The reply equals a fresh Request, so the status byte stayed 0 and nothing else changed.
    EXPECT_EQ(no.bytes, Request(21, 0x86, {0xBB, 0xAA}));

    // Another profile given explicitly starts that machine afresh.
    ASSERT_TRUE(sim.Stop());
    // Naming a profile on Start replaces the saved state, unlike the plain restart in the first
    // test.
    ASSERT_TRUE(sim.Start("on-battery"));
    EXPECT_FALSE(sim.State()["power"]["ac"].asBool());
}

TEST(SimulatorTest, AProfileThatCannotBeUsedStopsTheStartWithAClearMessage)
{
    TestMachineRoot root;
    const std::string bad = root.Path() + "/bad.json";
    // A profile that parses but holds an out-of-range value, 140 percent.
    testsupport::WriteFileBytes(bad, "{\"name\":\"bad\",\"power\":{\"batteryPercent\":140}}");
    struct Case {
        std::string profile;
        std::string message;
    };
    // An unknown name, an upward relative path, a name with forbidden characters and an invalid
    // file each make serve exit 1 with their own message.
    for (const Case& c : {Case {"no-such-model", "cannot read machine profile"},
                          Case {"../etc/x", "cannot read machine profile"},
                          Case {"bad name!", "invalid profile name"},
                          Case {bad, "\"batteryPercent\" must be 0 to 100"}}) {
        std::string err;
        EXPECT_EQ(SimMachine::Cli({"serve", "--daemon", "--profile", c.profile}, nullptr, &err), 1) << c.profile;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // None of the failed starts leaves a device socket behind.
    EXPECT_FALSE(std::filesystem::exists(FirmwareServer::DeviceSocketPath()));
}

TEST(SimulatorTest, UnknownRequestsComeBackUnchangedWithStatusZeroAndBadCallsFailAsADriverDoes)
{
    TestMachineRoot root;
    SimMachine sim;
    // The bare profile has no enables, so even 0x7A comes back unchanged.
    ASSERT_TRUE(sim.Start("bare"));
    struct Case {
        uint32_t control;
        std::vector<uint8_t> input;
        size_t outSize;
        uint32_t rc;
        bool echoed;
    };
    // The same kind of request, but with status byte 0x11. The answer sets it back to 0, so the
    // reply cannot equal the input and echoed is false.
    std::vector<uint8_t> nonZeroStatus = Request(21, 0x29, {1});
    nonZeroStatus[4] = 0x11;
    const std::vector<Case> cases = {
        {kCall21, Request(21, 0x29, {1, 2, 3}), 21, 0, true},
        {kCall21, Request(21, 0x7A, {0xBB, 0xAA}), 21, 0, true},  // no enables on this board
        {kCall21, nonZeroStatus, 21, 0, false},
        {kCall256, Request(256, 0x91, {0x8D, 0x02, 0x46, 0x82}), 256, 0, true},
        {0x82770000u, Request(21, 0x29, {}), 21, 1, false},    // unknown control code: invalid function
        {kCall21, Request(20, 0x29, {}), 21, 87, false},        // wrong size: invalid parameter
        {kCall256, Request(256, 0x91, {}), 255, 87, false},
    };
    for (const auto& c : cases) {
        const Reply reply = Call(c.control, c.input, c.outSize);
        EXPECT_EQ(reply.rc, c.rc);
        // Only echoed cases compare bytes; the error cases have no answer to compare.
        if (c.echoed) {
            EXPECT_EQ(reply.bytes, c.input);
        }
    }
    // A request arriving with a status byte set is answered with status 0.
    const Reply r = Call(kCall21, nonZeroStatus, 21);
    EXPECT_EQ(r.bytes.at(4), 0);
}

TEST(SimulatorTest, SigtermStopsCleanlyAndRemovesTheSockets)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    const pid_t pid = sim.Pid();
    ASSERT_TRUE(std::filesystem::exists(FirmwareServer::DeviceSocketPath()));
    // A connected client does not keep it from stopping.
    int client = -1;
    // This connection stays open through the SIGTERM, and shutdown must not wait for it.
    ASSERT_EQ(DeviceSocket::Connect(FirmwareServer::DeviceSocketPath(), client), 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Allows up to 10 s for the process to exit.
    ASSERT_TRUE(WaitGone(pid, 10000));
    close(client);
    EXPECT_FALSE(std::filesystem::exists(FirmwareServer::DeviceSocketPath()));
    EXPECT_FALSE(std::filesystem::exists(FirmwareServer::ControlSocketPath()));
    EXPECT_FALSE(std::filesystem::exists(FirmwareServer::PidPath()));
    // The sockets and the pid file are gone, but the saved state stays for the next start.
    EXPECT_TRUE(std::filesystem::exists(FirmwareState::StatePath()));
    std::string out;
    // status exits 3 when no simulator runs.
    EXPECT_EQ(SimMachine::Cli({"status"}, &out), 3);
    EXPECT_EQ(out, "not running\n");
}

TEST(SimulatorTest, ASecondSimulatorOnTheSameMachineIsRefused)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    std::string err;
    // A second serve exits 1 with "already runs", and the first one keeps answering.
    EXPECT_EQ(SimMachine::Cli({"serve", "--daemon"}, nullptr, &err), 1);
    EXPECT_NE(err.find("already runs"), std::string::npos) << err;
    EXPECT_EQ(Call(kCall21, Request(21, 0x29, {}), 21).rc, 0u);
}

TEST(SimulatorTest, StuckAndMalformedClientsNeitherHangNorBlockTheDevice)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());

    // Half a request header, then silence.
    int stuck = -1;
    // Six bytes of a header that the 16-byte one below shows is longer, and then nothing more.
    ASSERT_EQ(DeviceSocket::Connect(FirmwareServer::DeviceSocketPath(), stuck), 0);
    const uint8_t half[6] = {'N', 'V', 'D', 'Q', 0x04, 0x40};
    ASSERT_EQ(DeviceSocket::WriteAll(stuck, half, sizeof(half)), 0);

    // Garbage and a request claiming a huge input.
    int garbage = -1;
    ASSERT_EQ(DeviceSocket::Connect(FirmwareServer::DeviceSocketPath(), garbage), 0);
    const std::string junk(64, 'x');
    // 64 bytes of 'x' that match no header.
    ASSERT_EQ(DeviceSocket::WriteAll(garbage, junk.data(), junk.size()), 0);
    int huge = -1;
    ASSERT_EQ(DeviceSocket::Connect(FirmwareServer::DeviceSocketPath(), huge), 0);
    // A full 16-byte header whose input length field is huge, with no input after it.
    const uint8_t bigHeader[16] = {'N', 'V', 'D', 'Q', 0x04, 0x40, 0x77, 0x82, 0xFF, 0xFF, 0xFF, 0x7F, 21, 0, 0, 0};
    ASSERT_EQ(DeviceSocket::WriteAll(huge, bigHeader, sizeof(bigHeader)), 0);

    // Meanwhile everybody else is served at once.
    EXPECT_EQ(Call(kCall21, Request(21, 0x29, {}), 21).rc, 0u);

    // The simulator must close each bad connection within 5 s: poll sees it readable, and recv
    // gives 0 at end of stream or -1 on error.
    for (int fd : {garbage, huge, stuck}) {
        pollfd p {fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "the simulator kept a bad connection open";
        char b;
        EXPECT_LE(recv(fd, &b, 1, 0), 0);
        close(fd);
    }
    EXPECT_EQ(Call(kCall21, Request(21, 0x29, {}), 21).rc, 0u);
    // Only the two good calls reach the log; the bad connections leave no entry.
    EXPECT_EQ(sim.Log().size(), 2u);
}

TEST(SimulatorTest, ProcessesOfAnotherUserAreRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    // Open the socket file up so that only the simulator's own check stands in the way.
    std::filesystem::permissions(root.Path(), std::filesystem::perms::all);
    for (const std::string& dir : {FirmwareServer::DeviceSocketPath(), FirmwareServer::ControlSocketPath()}) {
        chmod(dir.c_str(), 0666);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is set first, since once the uid is no longer root the group can no longer be
        // changed.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            // Exit codes: 10 means the identity switch failed, 11 the connect failed, 1 the
            // request was answered, and 0 it was refused.
            _exit(10);
        }
        int fd = -1;
        if (DeviceSocket::Connect(FirmwareServer::DeviceSocketPath(), fd) != 0) {
            _exit(11);  // could not even connect: the check below never ran
        }
        platform::DeviceFrame::Request request;
        request.controlCode = kCall21;
        request.outputSize = 21;
        request.input = Request(21, 0x29, {});
        platform::DeviceFrame::WriteRequest(fd, request);
        platform::DeviceFrame::Answer answer;
        // When the request is refused, no answer can be read; a successful read means another user
        // was served.
        _exit(platform::DeviceFrame::ReadAnswer(fd, answer) == 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's request was answered (or the test could not run)";
    // Refused requests are not logged.
    EXPECT_TRUE(sim.Log().empty());
}

TEST(SimulatorTest, TheFrontEndChangesStateRaisesEventsAndReadsTheLog)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    std::string out;
    std::string err;
    EXPECT_EQ(SimMachine::Cli({"status"}, &out), 0);
    // status exits 0 and names the simulator's pid.
    EXPECT_NE(out.find("running (pid " + std::to_string(sim.Pid())), std::string::npos) << out;

    struct Bad {
        std::vector<std::string> args;
        int rc;
    };
    // Values out of range, values of the wrong type and unknown commands exit 2; an unknown fault
    // kind exits 1.
    for (const Bad& b : {Bad {{"set", "battery-percent", "101"}, 2}, Bad {{"set", "ac", "maybe"}, 2},
                         Bad {{"set", "battery-temperature", "12x"}, 2}, Bad {{"fault", "bogus"}, 1},
                         Bad {{"event"}, 2}, Bad {{"frobnicate"}, 2}}) {
        EXPECT_EQ(SimMachine::Cli(b.args, nullptr, &err), b.rc) << b.args[0];
    }
    // Still the default 80, so none of the bad sets changed the state.
    EXPECT_EQ(sim.State()["power"]["batteryPercent"].asInt(), 80);

    // Code 0x10 is stored as 16, both in the state and in the events file.
    EXPECT_EQ(SimMachine::Cli({"event", "0x10", "7"}), 0);
    const Json::Value events = sim.State()["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["code"].asUInt(), 16u);
    EXPECT_EQ(events[0]["data"].asUInt(), 7u);
    EXPECT_NE(ReadFileBytes(FirmwareState::EventsPath()).find("\"code\":16,\"data\":7"), std::string::npos);

    // The first logged call, with data byte 5, made before any fault is set.
    Call(kCall21, Request(21, 0x29, {5}), 21);
    // With count 1, the fault applies to the next call only: its answer carries status 0x55, and
    // its log line ends with "fault status".
    EXPECT_EQ(SimMachine::Cli({"fault", "status", "0x55", "--count", "1"}), 0);
    Call(kCall21, Request(21, 0x29, {6}), 21);
    EXPECT_EQ(SimMachine::Cli({"log"}, &out), 0);
    // Call runs in this process, so the log names the test's own pid.
    const std::string pid = std::to_string(getpid());
    const std::string prefix = "#1 pid " + pid + " 0x82774004 in [43 58 29 00 00 05";
    // rfind from position 0 checks that the log starts with entry #1.
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
    EXPECT_NE(out.find("\n#2 pid " + pid + " 0x82774004 in [43 58 29 00 00 06"), std::string::npos) << out;
    EXPECT_NE(out.find("-> result 0, 21 bytes [43 58 29 00 55 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00] "
                       "fault status\n"),
              std::string::npos)
        << out;
}

TEST(SimulatorTest, TheSimulatorEndsWhenItsMachineRootIsRemoved)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    const pid_t pid = sim.Pid();
    // Removing run under the root ends the simulator within 5 s, without any signal.
    std::filesystem::remove_all(root.Path() + "/run");
    EXPECT_TRUE(WaitGone(pid, 5000));
}

namespace {

// Runs body in a child process as uid:gid without other groups; returns the child's pid.
pid_t ForkAs(uid_t uid, gid_t gid, const std::function<int()>& body)
{
    // The parent gets the child's pid, or -1 if fork fails; the child never returns from here.
    const pid_t pid = fork();
    if (pid == 0) {
        // Drops the supplementary groups, then the gid, then the uid, because after the uid drop
        // the other two calls would be refused. Exit 90 marks a failed switch.
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
            _exit(90);
        }
        // The value body returns becomes the exit code.
        _exit(body());
    }
    return pid;
}

int ExitCodeOf(pid_t pid)
{
    int status = 0;
    // Returns -1 for a failed fork or a failed wait.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A death by signal maps to 128 plus the signal number, e.g. 137 for SIGKILL (9), so it never
    // reads as exit 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Opens the machine root and both sockets to every user, so that only the simulator's own checks decide.
void OpenToOtherUsers(const TestMachineRoot& root)
{
    std::filesystem::permissions(root.Path(), std::filesystem::perms::all);
    for (const std::string& path : {FirmwareServer::DeviceSocketPath(), FirmwareServer::ControlSocketPath()}) {
        chmod(path.c_str(), 0666);
    }
}

// One line to the control socket as it is; the answer, null when none came or it was no JSON.
Json::Value RawControl(const std::string& line)
{
    // A failed connect, a failed write or a reply that is not JSON all end in a non-object value.
    int fd = -1;
    if (DeviceSocket::Connect(FirmwareServer::ControlSocketPath(), fd) != 0) {
        return Json::Value();
    }
    // 5 s limits on reads and writes, so a silent simulator yields no answer instead of a hang.
    DeviceSocket::SetTimeouts(fd, 5000);
    std::string text;
    const std::string request = line + "\n";
    if (DeviceSocket::WriteAll(fd, request.data(), request.size()) == 0) {
        // Reads until the simulator closes the connection, capped at 1 MiB (1 << 20).
        DeviceSocket::ReadToEnd(fd, text, 1 << 20);
    }
    close(fd);
    Json::Value answer;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errs;
    // Parse errors are dropped; callers judge only by whether the result is an object.
    reader->parse(text.data(), text.data() + text.size(), &answer, &errs);
    return answer;
}

// Three uids with no accounts; kOutsider also serves as its own gid.
constexpr uid_t kMember = 4242;
constexpr uid_t kOtherMember = 4243;
constexpr uid_t kOutsider = 4244;

}  // namespace

TEST(SimulatorTest, IdleConnectionsOfOneUserLeaveTheDeviceToTheOthers)
{
    // The simulator's access group has to exist on the host.
    const struct group* gr = getgrnam(platform::SharedAccess::kSystemGroup);
    if (geteuid() != 0 || gr == nullptr) {
        GTEST_SKIP() << "needs root and the group " << platform::SharedAccess::kSystemGroup;
    }
    const gid_t group = gr->gr_gid;
    TestMachineRoot root;
    // Laid out as installed: the group's members may use the device.
    const std::string dataDir = platform::MachinePaths::DataDir();
    ASSERT_EQ(platform::MachinePaths::EnsureDirectory(dataDir, 0755), 0);
    ASSERT_EQ(chown(dataDir.c_str(), 0, group), 0);
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    OpenToOtherUsers(root);

    // ready lets the holder tell the parent its connections are open; release holds the holder
    // until the parent closes its write end.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // A member of the group opens more device connections than the device serves, and control connections.
    const pid_t holder = ForkAs(kMember, group, [&] {
        close(ready[0]);
        // The holder closes its copy of release's write end, so the parent's close is the last one
        // and read then sees end of file.
        close(release[1]);
        std::vector<int> fds;
        // Opens kMaxConnections + 20 device connections, more than the device serves. A failed
        // connect pushes -1, which is kept anyway.
        for (int i = 0; i < FirmwareServer::kMaxConnections + 20; ++i) {
            int fd = -1;
            DeviceSocket::Connect(FirmwareServer::DeviceSocketPath(), fd);
            fds.push_back(fd);
        }
        for (int i = 0; i < 20; ++i) {
            int fd = -1;
            DeviceSocket::Connect(FirmwareServer::ControlSocketPath(), fd);
            fds.push_back(fd);
        }
        char b = 'r';
        if (write(ready[1], &b, 1) != 1) {
            return 1;
        }
        // read returns 0 at end of file, once the parent closes release[1]; anything else exits 2.
        return read(release[0], &b, 1) == 0 ? 0 : 2;  // holds them until the test is done
    });
    ASSERT_GT(holder, 0);
    // If the holder dies before writing, read returns 0 and the assert fails instead of hanging,
    // because the parent closed its copy of ready[1].
    close(ready[1]);
    close(release[0]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);

    // A second group member, running while the holder's connections stay open.
    const pid_t other = ForkAs(kOtherMember, group, [] {
        const auto start = std::chrono::steady_clock::now();
        if (Call(kCall21, Request(21, 0x29, {}), 21).rc != 0) {
            return 1;
        }
        const auto device = std::chrono::steady_clock::now() - start;
        Json::Value ping;
        ping["cmd"] = "ping";
        Json::Value answer;
        std::string error;
        const auto controlStart = std::chrono::steady_clock::now();
        if (!SimControlClient::Send(ping, answer, error)) {
            return 2;
        }
        const auto control = std::chrono::steady_clock::now() - controlStart;
        // Both the device answer and the control answer must take under 100 ms.
        return device < std::chrono::milliseconds(100) && control < std::chrono::milliseconds(100) ? 0 : 3;
    });
    EXPECT_EQ(ExitCodeOf(other), 0) << "1: no device call, 2: no control answer, 3: not within 100 ms";
    // Closing release lets the holder exit 0.
    close(release[1]);
    EXPECT_EQ(ExitCodeOf(holder), 0);
    ASSERT_TRUE(sim.Stop());
    const std::string log = ReadFileBytes(root.Resolve("/var/log/norvane/NorvaneFirmwareSim.log"));
    // The log names the holder's uid as the one over the limit.
    EXPECT_NE(log.find("too many connections of uid " + std::to_string(kMember)), std::string::npos) << log;
}

TEST(SimulatorTest, ControlRequestsOfTheWrongShapeGetAnErrorAndTheSimulatorRuns)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    const pid_t pid = sim.Pid();
    // Each line is wrong in type, range, member or syntax: a cmd that is not a string, values of
    // the wrong type, unknown members, something that is not an object, two objects on one line, a
    // duplicate key, a comment, nesting 3000 deep, and a line longer than kMaxControlRequest.
    const std::string lines[] = {
        R"({"cmd":["x"]})",
        R"({"cmd":"log","clear":"yes"})",
        R"({"cmd":"log","since":"0"})",
        R"({"cmd":"log","since":-1})",
        R"({"cmd":"fault","kind":7})",
        R"({"cmd":"fault","kind":"error","value":"31"})",
        R"({"cmd":"fault","kind":"error","count":1.5})",
        R"({"cmd":"clear-fault","kind":["lock"]})",
        R"({"cmd":"set","ac":"on"})",
        R"({"cmd":"set","batteryTemperature":"hot"})",
        R"({"cmd":"set","latencyUs":null})",
        R"({"cmd":"set","bogus":1})",
        R"({"cmd":"event","code":{"a":1}})",
        R"({"cmd":"ping","extra":true})",
        R"({"cmd":null})",
        R"({})",
        R"([1,2])",
        R"("stop")",
        R"({"cmd":"ping"} {"cmd":"stop"})",
        R"({"cmd":"ping","cmd":"stop"})",
        R"({"cmd":"stop"} // comment)",
        std::string(3000, '[') + std::string(3000, ']'),
        std::string(FirmwareServer::kMaxControlRequest + 10, ' '),
    };
    for (const std::string& line : lines) {
        // Only the first 60 characters, since the last two lines are thousands long.
        SCOPED_TRACE(line.substr(0, 60));
        const Json::Value answer = RawControl(line);
        // An object answer shows the simulator still runs; ASSERT stops at the first line that
        // ends it.
        ASSERT_TRUE(answer.isObject()) << "no answer: the simulator is gone";
        EXPECT_FALSE(answer["ok"].asBool());
        EXPECT_FALSE(answer["error"].asString().empty());
    }
    // Still the same simulator, with its files, and a good request still works.
    const Json::Value ping = RawControl(R"({"cmd":"ping"})");
    EXPECT_TRUE(ping["ok"].asBool());
    // Same pid as at the start, so the simulator was not restarted.
    EXPECT_EQ(ping["pid"].asInt(), pid);
    EXPECT_TRUE(std::filesystem::exists(FirmwareServer::PidPath()));
    EXPECT_TRUE(std::filesystem::exists(FirmwareServer::DeviceSocketPath()));
    EXPECT_EQ(RawControl(R"({"cmd":"set","batteryPercent":55})")["ok"].asBool(), true);
    EXPECT_EQ(sim.State()["power"]["batteryPercent"].asInt(), 55);
    // The error text names the member it rejects.
    EXPECT_EQ(RawControl(R"({"cmd":"set","bogus":1})")["error"].asString(), "set takes no member \"bogus\"");
    EXPECT_EQ(RawControl(R"({"cmd":"log","clear":"yes"})")["error"].asString(), "\"clear\" must be true or false");
}

TEST(SimulatorTest, AFloodOfRefusedConnectionsWritesOneLineAndACount)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    OpenToOtherUsers(root);
    // constexpr, so the lambda can use it without capturing anything.
    constexpr int kConnections = 300;
    const pid_t outsider = ForkAs(kOutsider, kOutsider, [] {
        for (int i = 0; i < kConnections; ++i) {
            int fd = -1;
            if (DeviceSocket::Connect(FirmwareServer::DeviceSocketPath(), fd) != 0) {
                return 1;
            }
            // The simulator ends the connection unanswered.
            DeviceSocket::SetTimeouts(fd, 5000);
            char b = 0;
            const ssize_t n = recv(fd, &b, 1, 0);
            close(fd);
            // Only 0, end of stream, counts as refused; a -1 after the timeout, or any byte read,
            // fails.
            if (n != 0) {
                return 2;
            }
        }
        return 0;
    });
    EXPECT_EQ(ExitCodeOf(outsider), 0);
    const std::string logPath = root.Resolve("/var/log/norvane/NorvaneFirmwareSim.log");
    const std::string line = "refused device connection of uid " + std::to_string(kOutsider);
    const std::string before = ReadFileBytes(logPath);
    // Counts every occurrence, searching from at + 1 to move past each match.
    int lines = 0;
    for (size_t at = before.find(line); at != std::string::npos; at = before.find(line, at + 1)) {
        ++lines;
    }
    // Before the stop, only the first refusal has its own line.
    EXPECT_EQ(lines, 1) << before;
    ASSERT_TRUE(sim.Stop());
    const std::string log = ReadFileBytes(logPath);
    // At the stop, the rest are summed up in one line: of the 300 connections the first was
    // logged, which leaves 299.
    EXPECT_NE(log.find("refused device connection (" + std::to_string(kConnections - 1) + " times from uid " +
                       std::to_string(kOutsider) + " since the last such line, not logged before the end)"),
              std::string::npos)
        << log;
}
