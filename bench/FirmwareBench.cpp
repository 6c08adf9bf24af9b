// One module-style firmware operation (open the device, one 21-byte call under
// the machine-wide lock, close) as a ratio to a bare Unix-socket request and
// answer to the same simulated firmware in the same run. Target: at most 3x.
#include "bench/BenchHarness.h"
#include "modules/framework/BMIHandler.h"
#include "platform/DeviceFrame.h"
#include "platform/DeviceSocket.h"
#include "platform/MachinePaths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    std::string root;
    if (!bench::StartSimMachine("default", root)) {
        return 1;
    }
    const std::string devicePath =
        platform::MachinePaths::DeviceDir() + "/" + BMIDevice::kInterfaceClassText + "/bmi0";

    uint8_t request[BMIHandler::kSize21];
    BMIHandler::Fill(request, 0x29, {0x01});

    // Each Open prints its "DevName" line: keep it out of the figures.
    std::fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);

    bool failed = false;
    auto bareOp = [&] {
        int fd = -1;
        if (platform::DeviceSocket::Connect(devicePath, fd) != 0) {
            failed = true;
            return;
        }
        platform::DeviceFrame::Request req;
        req.controlCode = BMIDevice::kControlCall21;
        req.outputSize = BMIHandler::kSize21;
        req.input.assign(request, request + sizeof(request));
        platform::DeviceFrame::Answer answer;
        if (platform::DeviceFrame::WriteRequest(fd, req) != 0 || platform::DeviceFrame::ReadAnswer(fd, answer) != 0) {
            failed = true;
        }
        close(fd);
    };
    auto moduleOp = [&] {
        uint8_t buffer[BMIHandler::kSize21];
        std::copy(request, request + sizeof(request), buffer);
        auto bmi = BMIHandler::Open();
        if (!bmi->CallFunc_21(buffer)) {
            failed = true;
        }
    };
    const auto [bare, module] = bench::MeasurePair(bareOp, moduleOp, 21, 100);

    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(devNull);

    bench::ReportBaseline("bare socket request and answer", bare);
    bench::Report("module operation (open, call, close)", module, bare, "bare socket");
    const double ratio = module.medianNs / bare.medianNs;
    std::printf("target: at most 3.00x -> %s\n", ratio <= 3.0 ? "met" : "NOT met");

    bench::RunSim({"stop"});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return failed ? 1 : 0;
}
