#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"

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

// Why a test against python3-dbusmock on a private system bus cannot run
// here (no dbus-daemon, no python3-dbusmock); empty when it can, with python
// set to the interpreter that has dbusmock.
inline std::string MockMissing(std::string& python)
{
    if (testsupport::DbusDaemon().empty()) {
        return "dbus-daemon is not installed";
    }
    python = testsupport::PythonWithDbusmock();
    return python.empty() ? "python3-dbusmock is not installed (python3 -c \"import dbusmock\" fails)" : "";
}

}  // namespace platformtest
