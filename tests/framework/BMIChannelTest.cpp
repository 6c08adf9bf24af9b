// BMIDevice and BMIHandler against a real simulated firmware process.
#include "modules/framework/BMIDevice.h"
#include "modules/framework/BMIHandler.h"
#include "platform/DeviceInterfaceList.h"
#include "platform/DeviceSocket.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "tests/framework/LogCapture.h"
#include "tests/framework/SimMachine.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using testsupport::LogCapture;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;

namespace {

// Keeps the buffer after the call, because CallFunc_21 writes the answer over the request in
// place.
struct Call21 {
    uint8_t bytes[BMIHandler::kSize21] = {};
    bool result = false;
};

// A fresh handler is opened for every call and destroyed on return, so each call goes through the
// whole open, call and close sequence.
Call21 Send21(uint16_t function, std::initializer_list<uint8_t> data)
{
    Call21 call;
    BMIHandler::Fill(call.bytes, function, data);
    auto bmi = BMIHandler::Open();
    call.result = bmi->CallFunc_21(call.bytes);
    return call;
}

// Builds the exact bytes Send21 would send without calling anything, so an echoed answer can be
// compared with its request.
std::vector<uint8_t> Request21(uint16_t function, std::initializer_list<uint8_t> data)
{
    uint8_t bytes[BMIHandler::kSize21];
    BMIHandler::Fill(bytes, function, data);
    return std::vector<uint8_t>(bytes, bytes + sizeof(bytes));
}

// root is declared before sim, so it exists before the simulator starts and is destroyed after it.
class BMIChannelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.Start()); }
    TestMachineRoot root;
    SimMachine sim;
};

}  // namespace

// Before any Open, both handles are -1 and every one of the kPathLength path characters is zero.
// Close on an object that was never opened still returns 0 and leaves the handles at -1.
TEST(BMIDeviceTest, NewObjectIsClosedWithItsInterfaceClassAndClosesToZero)
{
    TestMachineRoot root;
    BMIDevice device;
    EXPECT_EQ(device.DeviceHandle(), -1);
    EXPECT_EQ(device.LockHandle(), -1);
    for (size_t i = 0; i < BMIDevice::kPathLength; ++i) {
        ASSERT_EQ(device.Path()[i], L'\0');
    }
    const uint8_t expected[16] = {0x19, 0x79, 0x56, 0x53, 0x93, 0x4A, 0x4F, 0x41,
                                  0x97, 0x72, 0x71, 0x71, 0xDA, 0x24, 0x0E, 0xCF};
    EXPECT_EQ(std::memcmp(device.InterfaceClass(), expected, 16), 0);

    EXPECT_EQ(device.Close(), 0);
    EXPECT_EQ(device.DeviceHandle(), -1);
    EXPECT_EQ(device.LockHandle(), -1);
}

// With no device present, both call sizes have to fail without changing the request bytes and
// without writing a single log line.
TEST(BMIDeviceTest, WithoutADeviceOpenFailsAndTheHandlerSendsAndLogsNothing)
{
    TestMachineRoot root;
    BMIDevice device;
    EXPECT_LT(device.Open(), 0);
    EXPECT_EQ(device.DeviceHandle(), -1);

    LogCapture log;
    auto bmi = BMIHandler::Open();
    EXPECT_FALSE(bmi->IsOpened());
    uint8_t request[BMIHandler::kSize21];
    BMIHandler::Fill(request, 0x7A, {0x01});
    uint8_t before[BMIHandler::kSize21];
    std::memcpy(before, request, sizeof(request));
    EXPECT_FALSE(bmi->CallFunc_21(request));
    uint8_t big[BMIHandler::kSize256] = {};
    EXPECT_FALSE(bmi->CallFunc_256(big));
    EXPECT_EQ(std::memcmp(before, request, sizeof(request)), 0);
    EXPECT_TRUE(log.Lines().empty());
}

// The loop appends directories of at most 200 characters. min caps the last one so that
// deep.size() plus below ends at 4031. The socket name then pads dir plus the slash to 4097
// characters in total. Open has to reject that path with kResultInsufficientBuffer and leave both
// handles closed.
TEST(BMIDeviceTest, APathOf4096CharactersFailsWithInsufficientBufferAndOpensNothing)
{
    TestMachineRoot root;
    // A machine root deep enough that the interface path passes 4095 characters
    // while each directory stays a legal path.
    const size_t below = std::string("/run/norvane/devices/").size() + std::strlen(BMIDevice::kInterfaceClassText);
    std::string deep = root.Path();
    while (deep.size() + below < 4030) {
        deep += "/" + std::string(std::min<size_t>(200, 4030 - below - deep.size()), 'd');
    }
    std::filesystem::create_directories(deep);
    platform::MachinePaths::SetRootOverride(deep);
    const std::string dir = platform::DeviceInterfaceList::ClassDir(BMIDevice::kInterfaceClassText);
    ASSERT_LT(dir.size(), 4040u);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + std::string(4096 - dir.size(), 'x');
    ASSERT_GE(path.size(), 4096u);
    int fd = -1;
    ASSERT_EQ(platform::DeviceSocket::Listen(path, 4, fd), 0);

    BMIDevice device;
    EXPECT_EQ(device.Open(), BMIDevice::kResultInsufficientBuffer);
    EXPECT_EQ(device.DeviceHandle(), -1);
    EXPECT_EQ(device.LockHandle(), -1);
    close(fd);
    // Resetting the override puts later tests back on the default machine root.
    platform::MachinePaths::SetRootOverride(std::string());
}

// Open prints the first enumerated device path on stdout and keeps it in Path(). A second Open
// while already open returns 0. Close clears both handles and the first path character.
TEST_F(BMIChannelTest, OpenPrintsTheDeviceNameAndCreatesTheLock)
{
    BMIDevice device;
    testing::internal::CaptureStdout();
    ASSERT_EQ(device.Open(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string path = platform::DeviceInterfaceList::Enumerate(BMIDevice::kInterfaceClassText).at(0);
    EXPECT_EQ(out, "DevName: " + path + "\n");
    EXPECT_EQ(platform::StringConv::WideToUtf8(device.Path()), path);
    EXPECT_NE(device.DeviceHandle(), -1);
    EXPECT_NE(device.LockHandle(), -1);
    EXPECT_EQ(device.Open(), 0);  // already open

    EXPECT_EQ(device.Close(), 0);
    EXPECT_EQ(device.DeviceHandle(), -1);
    EXPECT_EQ(device.LockHandle(), -1);
    EXPECT_EQ(device.Path()[0], L'\0');
}

// Fill puts the function at byte 2 and the data from byte 5 on. The device answers its status in
// byte 4. Both status 0 and status 0xAA make a 21-byte call true.
TEST_F(BMIChannelTest, A21ByteAnswerWithStatusZeroIsTrueAndTheBufferHoldsIt)
{
    // 0x29 is carried by no feature of this machine: echoed with status 0.
    const Call21 unknown = Send21(0x29, {0x01, 0x02});
    EXPECT_TRUE(unknown.result);
    EXPECT_EQ(std::vector<uint8_t>(unknown.bytes, unknown.bytes + 21), Request21(0x29, {0x01, 0x02}));

    // The one-time enable of a function the machine has: done, status 0xAA.
    const Call21 enable = Send21(0x7A, {0xBB, 0xAA});
    EXPECT_TRUE(enable.result);
    EXPECT_EQ(enable.bytes[4], 0xAA);
}

// Each logged byte is lowercase hex without padding, followed by a space. A 21-byte line is the 7
// set bytes plus 14 zeros, which is 28 characters of zeros16. Both 256-byte lines hold 25 bytes,
// the 7 set ones and 18 zeros. Stdout is captured only to swallow the DevName line.
TEST_F(BMIChannelTest, CallsLogTheirBytesInLowerCaseHexWithoutLeadingZeros)
{
    LogCapture log;
    testing::internal::CaptureStdout();
    Send21(0x7A, {0xBB, 0xAA});
    uint8_t big[BMIHandler::kSize256];
    BMIHandler::Fill(big, sizeof(big), 0x91, {0x8D, 0x02});
    BMIHandler::Open()->CallFunc_256(big);
    testing::internal::GetCapturedStdout();

    const std::wstring zeros16 = L"0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
    const std::vector<std::wstring> expected = {
        L"[DBG]BMIHandler::CallFunc_21 - Input:43 58 7a 0 0 bb aa " + zeros16.substr(0, 28),
        L"[DBG]BMIHandler::CallFunc_21 - Output:43 58 7a 0 aa bb aa " + zeros16.substr(0, 28),
        L"[DBG]BMIHandler::CallFunc_256 - Input:43 58 91 0 0 8d 2 " + zeros16 + L"0 0 ",
        L"[DBG]BMIHandler::CallFunc_256 - Output:43 58 91 0 0 8d 2 " + zeros16 + L"0 0 ",
    };
    EXPECT_EQ(log.Lines(), expected);
}

// Each status fault has a count of 1, so it alters only its own request. Only status 0xAA makes a
// 256-byte call true, yet byte 4 always holds the answered status. Byte 5 and the marker placed at
// byte 255 have to survive. The log count of 3 shows that every call reached the device.
TEST_F(BMIChannelTest, A256ByteAnswerCountsOnlyWithStatusAAButAlwaysFillsTheBuffer)
{
    struct Case {
        long long status;  // fault value, -1: none (the firmware's own answer, status 0)
        bool result;
        uint8_t byte4;
    };
    for (const Case c : {Case {0x55, false, 0x55}, Case {-1, false, 0x00}, Case {0xAA, true, 0xAA}}) {
        if (c.status >= 0) {
            ASSERT_TRUE(sim.SetFault("status", c.status, 1));
        }
        uint8_t big[BMIHandler::kSize256];
        BMIHandler::Fill(big, sizeof(big), 0x91, {0x01, 0x02, 0x03});
        big[255] = 0x77;
        auto bmi = BMIHandler::Open();
        EXPECT_EQ(bmi->CallFunc_256(big), c.result) << c.status;
        EXPECT_EQ(big[4], c.byte4) << c.status;
        EXPECT_EQ(big[5], 0x01);
        EXPECT_EQ(big[255], 0x77);
    }
    EXPECT_EQ(sim.Log().size(), 3u);
}

// An absent device fails the open and sends nothing. An error fault with no value prints error 1F.
// An explicit value prints in uppercase hex, so 0x45D prints 45D. A short answer prints nothing.
// In every case the call is false and the buffer still holds the request.
TEST_F(BMIChannelTest, EachInjectedFaultGivesTheCallersDocumentedFailure)
{
    struct Case {
        const char* kind;
        long long value;
        bool opens;        // the open succeeds
        bool reachesSim;   // the request shows up in the simulator's log
        std::string stdoutText;
    };
    const std::vector<Case> cases = {
        {"absent", -1, false, false, ""},
        {"error", -1, true, true, " Got error: 1F\n"},
        {"error", 0x45D, true, true, " Got error: 45D\n"},
        {"short", -1, true, true, ""},
        {"short", 0, true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.value));
        ASSERT_TRUE(sim.ClearLog());
        ASSERT_TRUE(sim.SetFault(c.kind, c.value));
        uint8_t request[BMIHandler::kSize21];
        BMIHandler::Fill(request, 0x7A, {0xBB, 0xAA});
        uint8_t before[BMIHandler::kSize21];
        std::memcpy(before, request, sizeof(request));

        testing::internal::CaptureStdout();
        auto bmi = BMIHandler::Open();
        const bool opened = bmi->IsOpened();
        const bool result = bmi->CallFunc_21(request);
        // The handler is destroyed before the capture ends, so anything printed while it closes is
        // captured too.
        bmi.reset();
        std::string out = testing::internal::GetCapturedStdout();
        // The DevName line appears only when the open succeeded, so it is removed before the
        // comparison.
        if (out.rfind("DevName: ", 0) == 0) {
            out.erase(0, out.find('\n') + 1);
        }

        EXPECT_EQ(opened, c.opens);
        EXPECT_FALSE(result);
        EXPECT_EQ(std::memcmp(before, request, sizeof(request)), 0) << "the buffer must stay the request";
        EXPECT_EQ(out, c.stdoutText);
        EXPECT_EQ(sim.Log().size(), c.reachesSim ? 1u : 0u);
        ASSERT_TRUE(sim.ClearFault());
    }
    // Cleared: the device answers again.
    EXPECT_TRUE(Send21(0x7A, {0xBB, 0xAA}).result);
}

// With a count of 2, the first two requests fail and the third is answered normally.
TEST_F(BMIChannelTest, AFaultWithACountAffectsOnlyThatManyRequests)
{
    ASSERT_TRUE(sim.SetFault("short", -1, 2));
    EXPECT_FALSE(Send21(0x29, {}).result);
    EXPECT_FALSE(Send21(0x29, {}).result);
    EXPECT_TRUE(Send21(0x29, {}).result);
}

// The simulator logs each request with the caller's pid, the control code and the bytes as
// two-digit lowercase hex. An unknown function is echoed unchanged, function 0x7A answers status
// aa at byte 4, and seq increases from one request to the next.
TEST_F(BMIChannelTest, TheRequestLogHasEveryRequestAndAnswerInOrderWithTheCaller)
{
    Send21(0x29, {0x01});
    Send21(0x7A, {0xBB, 0xAA});
    const auto log = sim.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["pid"].asInt(), getpid());
    EXPECT_EQ(log[0]["control"].asString(), "0x82774004");
    EXPECT_EQ(log[0]["input"].asString(), "43 58 29 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(log[0]["output"].asString(), log[0]["input"].asString());
    EXPECT_EQ(log[1]["output"].asString().substr(0, 20), "43 58 7a 00 aa bb aa");
    EXPECT_LT(log[0]["seq"].asUInt64(), log[1]["seq"].asUInt64());
}

// The absent fault removes the device from enumeration and clearing it restores the device. Stdout
// is captured because the successful open prints its DevName line.
TEST_F(BMIChannelTest, TheDeviceComesBackAfterTheAbsentFaultIsCleared)
{
    ASSERT_TRUE(sim.SetFault("absent"));
    EXPECT_TRUE(platform::DeviceInterfaceList::Enumerate(BMIDevice::kInterfaceClassText).empty());
    EXPECT_FALSE(BMIHandler::Open()->IsOpened());
    ASSERT_TRUE(sim.ClearFault("absent"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(BMIHandler::Open()->IsOpened());
    testing::internal::GetCapturedStdout();
}
