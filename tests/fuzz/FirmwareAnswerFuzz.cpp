// The modules' handling of firmware answers: a device that answers every
// request with the next bytes of the input (21- and 256-byte answers alike).
// Every module's Support, GetOnOff and GetValue run against it: no crash, no
// read outside an answer, no hang.
#include "foundation/Logger.h"
#include "modules/ModuleSet.h"
#include "modules/framework/BMIDevice.h"
#include "modules/framework/IModule.h"
#include "modules/framework/ModuleNameTable.h"
#include "modules/framework/ModuleRegistry.h"
#include "platform/DeviceFrame.h"
#include "platform/DeviceInterfaceList.h"
#include "platform/DeviceSocket.h"
#include "platform/MachinePaths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The simulated device of this process: one connection at a time, as the
// modules open, call once and close.
class ScriptedDevice {
public:
    ScriptedDevice()
    {
        char tmpl[] = "/tmp/norvane-fuzz-XXXXXX";
        root_ = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp/norvane-fuzz";
        static std::string removeAtExit;
        removeAtExit = root_;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        platform::MachinePaths::SetRootOverride(root_);
        const std::string dir = platform::DeviceInterfaceList::ClassDir(BMIDevice::kInterfaceClassText);
        std::filesystem::create_directories(dir);
        if (platform::DeviceSocket::Listen(dir + "/bmi0", 4, listenFd_) != 0) {
            std::abort();
        }
        std::thread([this] { Serve(); }).detach();
    }

    void SetScript(const uint8_t* data, size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        script_.assign(data, data + size);
        pos_ = 0;
    }

private:
    std::vector<uint8_t> Next(size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t> out(size, 0);
        for (size_t i = 0; i < size && !script_.empty(); ++i) {
            out[i] = script_[pos_++ % script_.size()];
        }
        return out;
    }

    void Serve()
    {
        for (;;) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            platform::DeviceFrame::Request request;
            while (platform::DeviceFrame::ReadRequest(fd, request) == 0) {
                platform::DeviceFrame::Answer answer;
                answer.output = Next(request.outputSize);
                if (platform::DeviceFrame::WriteAnswer(fd, answer) != 0) {
                    break;
                }
            }
            close(fd);
        }
    }

    std::string root_;
    int listenFd_ = -1;
    std::mutex mutex_;
    std::vector<uint8_t> script_;
    size_t pos_ = 0;
};

ScriptedDevice& Device()
{
    static ScriptedDevice* device = [] {
        Logger::SetLevel(Logger::kLevelError + 1);
        // The device layer names every device it opens on standard output.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            std::abort();
        }
        auto* d = new ScriptedDevice();
        ModuleSet::CreateAndRegister();
        return d;
    }();
    return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    Device().SetScript(data, size);
    for (int type = 1; type < ModuleNameTable::kModuleTypeCount; ++type) {
        IModule* module = GetModule(type);
        module->Support();
        module->GetOnOff();
        module->GetValue();
    }
    return 0;
}
