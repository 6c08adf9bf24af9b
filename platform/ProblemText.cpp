/*
 * Builds a back-end's per-thread failure text and sets SystemError's last code in the same step,
 * so LastProblem and the last error describe the same call.
 */
#include "platform/ProblemText.h"

#include "platform/DBusCall.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

namespace platform {

uint32_t ProblemText::Fail(uint32_t code, const std::string& text)
{
    text_ = owner_ + (L"::" + StringConv::Utf8ToWide(text)) + L", Err=" + SystemError::MessageText(code);
    SystemError::SetLast(code);
    return code;
}

uint32_t ProblemText::BusFailure(const DBusCall& call, const std::string& what)
{
    // A timeout is tested before a missing service, so a call that shows both reports kTimeout.
    const uint32_t code = call.TimedOut()           ? SystemError::kTimeout
                          : call.ServiceMissing()   ? SystemError::kFileNotFound
                                                    : SystemError::kGenFailure;
    return Fail(code, what + " failed: " + call.Failure() + (call.ErrorName().empty() ? "" : " " + call.ErrorName()));
}

uint32_t ProblemText::Succeed()
{
    text_.clear();
    SystemError::SetLast(SystemError::kSuccess);
    return SystemError::kSuccess;
}

}  // namespace platform
