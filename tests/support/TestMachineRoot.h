#pragma once

#include <string>

namespace testsupport {

// A private machine root for one test: a fresh temporary directory, exported
// as NORVANE_ROOT to this process and its children, removed at the end.
class TestMachineRoot {
public:
    TestMachineRoot();
    ~TestMachineRoot();
    TestMachineRoot(const TestMachineRoot&) = delete;
    TestMachineRoot& operator=(const TestMachineRoot&) = delete;

    const std::string& Path() const { return path_; }
    std::string Resolve(const std::string& machinePath) const;

    // Directory of the built programs (NORVANE_BIN_DIR, set by the test runner).
    static std::string BinDir();

private:
    std::string path_;
};

// Reads or writes a whole file as bytes.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace testsupport
