/*
 * Checks that a window opened through WindowMailbox answers synchronous sends with the value its
 * handler writes into letter.result, and that it still receives one-way posts. The test first
 * writes an active session for the current user and a seat that points at it. It then opens the
 * mailbox with a handler and finds the window by the same two names. A send carries a non-null
 * result slot and a post a null one, which is how the handler tells them apart.
 */
#include "platform/RemoteWindow.h"
#include "platform/SystemError.h"
#include "platform/WindowMailbox.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

using platform::RemoteWindow;
using platform::WindowMailbox;

TEST(WindowMailboxSendTest, SendAnswersTheHandlersResultAndPostsStillWork)
{
    testsupport::TestMachineRoot root;
    // The finder looks for the windows of the user at the console: us.
    testsupport::WriteFileBytes(root.Resolve("/run/systemd/sessions/c1"),
                                "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
    // Points seat0's active session at c1, the session file written just above, so that both files
    // name the same session.
    testsupport::WriteFileBytes(root.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    WindowMailbox mailbox;
    int posted = 0;
    ASSERT_EQ(mailbox.Open(L"NorvanePenMotion", L"{17D9D29F-8F49-4A03-9C77-70F8DC10010F}",
                           [&](const WindowMailbox::Letter& letter) {
                               if (letter.message == 1226 && letter.result != nullptr) {
                                   *letter.result = -1;  // a negative answer crosses as it is
                                   return true;
                               }
                               if (letter.message == 1225 && letter.result != nullptr) {
                                   *letter.result = 2;
                                   return true;
                               }
                               if (letter.message == 1227 && letter.result == nullptr) {
                                   ++posted;
                                   return true;
                               }
                               return false;
                           }),
              0);
    auto window = RemoteWindow::Find(L"NorvanePenMotion", L"{17D9D29F-8F49-4A03-9C77-70F8DC10010F}");
    ASSERT_TRUE(window.has_value());
    // Seeded with 99 so that an unchanged slot would show that SendMessage had not written the
    // answer.
    int32_t result = 99;
    EXPECT_EQ(window->SendMessage(1225, 0, 0, result), platform::SystemError::kSuccess);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(window->SendMessage(1226, 0, 0, result), platform::SystemError::kSuccess);
    EXPECT_EQ(result, -1);
    // A message the window does not take: refused, the result untouched by it.
    result = 7;
    // The handler returned false, yet the slot reads 0 and not 7 afterwards, so callers must go by
    // the error code rather than by the slot.
    EXPECT_EQ(window->SendMessage(4000, 0, 0, result), platform::SystemError::kInvalidParameter);
    EXPECT_EQ(result, 0);
    // Version-1 posts as before.
    EXPECT_EQ(window->Post(1227, 0, 0), platform::SystemError::kSuccess);
    // The counter is checked right after Post with no waiting, so the test expects the handler to
    // have run by the time Post returns.
    EXPECT_EQ(posted, 1);
}
