/*
 * Creates a fresh temporary directory for each test and exports it as NORVANE_ROOT, with
 * NORVANE_TEST_HOOKS set to 1; machine paths are mapped into it by prefixing. The destructor
 * unsets the root and removes the whole tree, ignoring errors. Also holds whole-file byte read and
 * write helpers.
 */
#include "tests/support/TestMachineRoot.h"

#include "platform/MachinePaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TestMachineRoot::TestMachineRoot()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
    setenv("NORVANE_ROOT", path_.c_str(), 1);
    setenv("NORVANE_TEST_HOOKS", "1", 1);
    platform::MachinePaths::SetRootOverride(std::string());
}

TestMachineRoot::~TestMachineRoot()
{
    unsetenv("NORVANE_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Plain concatenation, so machinePath must start with '/': "/etc/default/locale" becomes
// "<root>/etc/default/locale".
std::string TestMachineRoot::Resolve(const std::string& machinePath) const { return path_ + machinePath; }

std::string TestMachineRoot::BinDir()
{
    const char* dir = std::getenv("NORVANE_BIN_DIR");
    // When the variable is unset, the build-time NORVANE_DEFAULT_BIN_DIR is used.
    return dir ? dir : NORVANE_DEFAULT_BIN_DIR;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    // Missing parent directories are created first, so a file can be written into a subtree that
    // does not exist yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
