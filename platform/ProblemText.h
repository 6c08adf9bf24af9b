#pragma once

#include <cstdint>
#include <string>

namespace platform {

class DBusCall;

// The last failure of one back-end on the calling thread, as its LastProblem
// reports it ("Owner::what, Err=<message>"), set together with SystemError's
// last code. A back-end keeps one a thread: thread_local ProblemText t_problem(L"Owner");
class ProblemText {
public:
    explicit ProblemText(const wchar_t* owner) : owner_(owner) {}

    // Records what failed with code's message; returns code.
    uint32_t Fail(uint32_t code, const std::string& text);
    // A failed D-Bus call: kTimeout, kFileNotFound when the service is missing,
    // kGenFailure otherwise, with the bus's reason; returns the code.
    uint32_t BusFailure(const DBusCall& call, const std::string& what);
    // Clears the problem; returns kSuccess.
    uint32_t Succeed();

    const std::wstring& Text() const { return text_; }

private:
    const wchar_t* owner_;
    std::wstring text_;
};

}  // namespace platform
