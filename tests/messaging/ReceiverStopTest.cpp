// A receiver that stops while one of its handlers sends to the receiver itself
// (the service's modules tell the service's own receiver of tray changes from
// inside a request): the send fails at once and the stop ends, instead of the
// send waiting for a reply nobody will give.
#include "messaging/MsgReceiver.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/SystemError.h"
#include "tests/messaging/MessagingTestUtil.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

TEST(ReceiverStopTest, AHandlerSendingToItsOwnStoppingReceiverFailsAtOnceAndTheStopEnds)
{
    testsupport::TestMachineRoot root;
    msgtest::LogRecorder log;
    const std::wstring pipe = PipeName::FromReceiver(L"SelfSender");
    std::promise<void> inHandler;
    std::promise<void> stopping;
    std::shared_future<void> stopBegins = stopping.get_future().share();
    std::atomic<uint32_t> selfSend {0xFFFFFFFFu};
    auto receiver = std::make_unique<msgtest::RunningReceiver>(L"SelfSender", [&](std::wstring& text) {
        if (text != L"first") {
            text.clear();
            return;
        }
        inHandler.set_value();
        stopBegins.wait();
        // The stop runs on the test's thread and shows nothing to wait on: a moment for it to begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::wstring own = L"second";
        selfSend = MsgSender::Send(pipe, own);
        text = L"done";
    });
    auto client = std::async(std::launch::async, [&] {
        std::wstring text = L"first";
        return MsgSender::Send(pipe, text);
    });
    inHandler.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    stopping.set_value();
    receiver.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 5000) << "the stop waited for the handler's send";
    EXPECT_NE(selfSend.load(), platform::SystemError::kSuccess);
    client.wait();
}
