#pragma once

#include <functional>

// Runs code as the user logged on at the console: the calling thread takes the
// user's identity, runs the success action and takes its own identity back
// before Action returns. When that is not possible (nobody logged on, or the
// process has no rights to act for others) the failure action runs instead,
// under the process's own identity.
class FakeLogin {
public:
    static bool Action(const std::function<void()>& success, const std::function<void()>& failure);
};
