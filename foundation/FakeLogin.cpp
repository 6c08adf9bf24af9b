#include "foundation/FakeLogin.h"

#include "foundation/Logger.h"
#include "platform/ProcessLauncher.h"
#include "platform/SessionUser.h"
#include "platform/SystemError.h"
#include "platform/ThreadIdentity.h"

bool FakeLogin::Action(const std::function<void()>& success, const std::function<void()>& failure)
{
    // Only a privileged process can take another user's identity, as only a
    // service could take the console user's token.
    if (platform::ProcessLauncher::IsPrivileged()) {
        if (auto user = platform::SessionUser::FindActive()) {
            platform::ThreadIdentity identity;
            if (identity.Become(user->uid, user->gid, user->groups) == platform::SystemError::kSuccess) {
                LogDebug(L"FakeLogin::Action - FakeLoginSuccess Action");
                if (success) {
                    success();
                }
                identity.Revert();
                return true;
            }
        }
    }
    LogDebug(L"FakeLogin::Action - FakeLoginFail Action");
    if (failure) {
        failure();
    }
    return false;
}
