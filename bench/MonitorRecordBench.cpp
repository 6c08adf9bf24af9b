// One update of the shared monitoring record, as each tick of the game overlay
// pays it once a second (GPU, clock offset, frame rate, memory, the firmware's
// reading, CPU load), as a ratio to bare reads of the kernel files it reads,
// on the simulated gaming laptop.
#include "bench/BenchHarness.h"
#include "modules/gaming/ModuleSystemMonitoring.h"
#include "platform/KernelFile.h"
#include "platform/MachinePaths.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main()
{
    std::string root;
    if (!bench::StartSimMachine("voyant", root)) {
        return 1;
    }
    // The firmware channel prints a line per open: keep it out of the figures.
    std::fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);

    const std::string gpu = "/sys/class/drm/card1/device";
    const std::vector<std::string> files = {"/proc/stat",
                                            "/proc/meminfo",
                                            gpu + "/gpu_busy_percent",
                                            gpu + "/pp_dpm_sclk",
                                            gpu + "/pp_dpm_mclk",
                                            gpu + "/mem_info_vram_total",
                                            gpu + "/mem_info_vram_used",
                                            gpu + "/hwmon/hwmon4/temp1_input",
                                            "/run/norvane/gpu/pstates.json"};
    std::string text;
    auto bare = bench::Measure([&] {
        for (const std::string& file : files) {
            platform::KernelFile::ReadText(file, text);
        }
    });
    ModuleSystemMonitoring monitoring;
    monitoring.OnSetOnOff(1);
    auto tick = bench::Measure([&] { monitoring.UpdateRecord(false, true); });
    auto tickWithFans = bench::Measure([&] { monitoring.UpdateRecord(true, true); });
    monitoring.OnServiceStop();

    fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(devNull);
    close(savedStdout);
    bench::ReportBaseline("bare reads of the record's files", bare);
    bench::Report("record update (overlay tick)", tick, bare, "bare reads");
    bench::Report("record update (with the fans)", tickWithFans, bare, "bare reads");

    bench::RunSim({"stop"});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
