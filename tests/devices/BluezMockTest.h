/*
 * Base fixture for BlueZ tests. SetUp finds a python with dbusmock and skips without one. It then
 * starts a private system bus under the machine root's /run/dbus and the bluez5 template on it.
 * Subclasses run their scripts with python_.
 */
#pragma once

#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

// python3-dbusmock's bluez5 template on the test's own system bus (its
// machine root's /run/dbus); skipped where python3-dbusmock is missing.
class BluezMockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        python_ = testsupport::PythonWithDbusmock();
        if (python_.empty()) {
            GTEST_SKIP() << "python3-dbusmock is not installed (python3 -c \"import dbusmock\" fails)";
        }
        // The parent /run is created first, before the bus takes /run/dbus.
        std::filesystem::create_directories(root_.Resolve("/run"));
        bus_ = std::make_unique<testsupport::PrivateSystemBus>(root_.Resolve("/run/dbus"));
        ASSERT_TRUE(bus_->Ready());
        ASSERT_TRUE(bus_->StartMock(python_, {"--template", "bluez5"}, "org.bluez")) << bus_->MockErrors();
    }

    testsupport::TestMachineRoot root_;
    std::string python_;
    std::unique_ptr<testsupport::PrivateSystemBus> bus_;
};
