#pragma once

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>
#include <string>

namespace platformtest {

// Runs Python code (dbus-python at hand as "dbus") against the private system
// bus of the test; returns what it printed. A failing script fails the test.
inline std::string RunMockScript(const std::string& python, const std::string& code)
{
    std::string out;
    std::string err;
    const int rc = testsupport::ChildProcess::Run(python, {"-c", "import dbus\nbus = dbus.SystemBus()\n" + code},
                                                  &out, &err);
    EXPECT_EQ(rc, 0) << err;
    return out;
}

}  // namespace platformtest
