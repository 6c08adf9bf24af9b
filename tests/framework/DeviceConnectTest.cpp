// A device that stopped accepting connections: its listening socket is there,
// its queue is full and nobody takes connections off it. Connecting must fail
// within its limit instead of blocking the caller for good.
#include "platform/DeviceChannel.h"
#include "platform/DeviceSocket.h"
#include "platform/SystemError.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <sys/socket.h>
#include <unistd.h>

using platform::DeviceChannel;
using platform::DeviceSocket;
using testsupport::TestMachineRoot;
using Clock = std::chrono::steady_clock;

namespace {

// A listener with the smallest queue that never accepts; the connections
// queued so far stay open until the end.
class StuckDevice {
public:
    explicit StuckDevice(const std::string& path)
    {
        EXPECT_EQ(DeviceSocket::Listen(path, 0, listener_), 0);
        // Fill the queue: the first connect that finds no room ends the filling.
        for (int i = 0; i < 64; ++i) {
            int fd = -1;
            if (DeviceSocket::Connect(path, fd, 50) != 0) {
                full_ = true;
                break;
            }
            queued_.push_back(fd);
        }
    }
    ~StuckDevice()
    {
        Unstick();
        for (int fd : queued_) {
            close(fd);
        }
    }
    bool Full() const { return full_; }
    // Closing the listener wakes whoever still waits on it.
    void Unstick()
    {
        if (listener_ >= 0) {
            close(listener_);
            listener_ = -1;
        }
    }

private:
    int listener_ = -1;
    bool full_ = false;
    std::vector<int> queued_;
};

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(DeviceConnectTest, AConnectToADeviceThatStoppedAcceptingEndsAtItsLimit)
{
    TestMachineRoot root;
    const std::string path = root.Path() + "/device";
    StuckDevice device(path);
    ASSERT_TRUE(device.Full());

    for (int limitMs : {100, 400}) {
        int fd = -1;
        const auto start = Clock::now();
        EXPECT_EQ(DeviceSocket::Connect(path, fd, limitMs), ETIMEDOUT);
        const auto took = MsSince(start);
        EXPECT_GE(took, limitMs - 5);
        EXPECT_LT(took, limitMs + 2000);
        EXPECT_EQ(fd, -1);
    }
}

TEST(DeviceConnectTest, OpeningTheChannelOfADeviceThatStoppedAcceptingFailsWithinTheCallLimit)
{
    TestMachineRoot root;
    const std::string path = root.Path() + "/device";
    StuckDevice device(path);
    ASSERT_TRUE(device.Full());

    const auto start = Clock::now();
    auto open = std::async(std::launch::async, [&] {
        DeviceChannel channel;
        return channel.Open(path);
    });
    const auto bound = std::chrono::milliseconds(DeviceChannel::kCallTimeoutMs + 5000);
    if (open.wait_for(bound) != std::future_status::ready) {
        device.Unstick();
        ADD_FAILURE() << "the open still waits after " << bound.count() << " ms";
        open.wait();
        return;
    }
    EXPECT_EQ(open.get(), platform::SystemError::kTimeout);
    EXPECT_GE(MsSince(start), DeviceChannel::kCallTimeoutMs - 5);
}
