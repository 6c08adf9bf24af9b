#pragma once

#include "platform/MachinePaths.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

struct Timing {
    double medianNs = 0;
    double minNs = 0;
    double maxNs = 0;
};

// Runs op in batches and reports the per-call median, minimum and maximum over
// the batches, after a warm-up batch.
inline Timing Measure(const std::function<void()>& op, int batches = 15, int perBatch = 20)
{
    for (int i = 0; i < perBatch; ++i) {
        op();
    }
    std::vector<double> samples;
    for (int b = 0; b < batches; ++b) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perBatch; ++i) {
            op();
        }
        auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        samples.push_back(ns / perBatch);
    }
    std::sort(samples.begin(), samples.end());
    return Timing{samples[samples.size() / 2], samples.front(), samples.back()};
}

// Measures a and b in alternating batches, so a busy machine slows both alike.
inline std::pair<Timing, Timing> MeasurePair(const std::function<void()>& a, const std::function<void()>& b,
                                            int batches, int perBatch)
{
    auto batch = [perBatch](const std::function<void()>& op) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perBatch; ++i) {
            op();
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / perBatch;
    };
    batch(a);
    batch(b);
    std::vector<double> sa;
    std::vector<double> sb;
    for (int i = 0; i < batches; ++i) {
        sa.push_back(batch(a));
        sb.push_back(batch(b));
    }
    auto timing = [](std::vector<double>& s) {
        std::sort(s.begin(), s.end());
        return Timing {s[s.size() / 2], s.front(), s.back()};
    };
    return {timing(sa), timing(sb)};
}

inline void Report(const std::string& name, const Timing& t, const Timing& baseline, const std::string& baselineName)
{
    std::printf("%-34s median %10.1f us  (min %9.1f, max %9.1f)  ratio to %s: %.2fx\n", name.c_str(),
                t.medianNs / 1000.0, t.minNs / 1000.0, t.maxNs / 1000.0, baselineName.c_str(),
                t.medianNs / baseline.medianNs);
}

inline void ReportBaseline(const std::string& name, const Timing& t)
{
    std::printf("%-34s median %10.1f us  (min %9.1f, max %9.1f)  baseline\n", name.c_str(), t.medianNs / 1000.0,
                t.minNs / 1000.0, t.maxNs / 1000.0);
}

// Runs the simulated firmware's command line with args (beside this program);
// its exit status, -1 when it could not run.
inline int RunSim(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    const std::string program = platform::MachinePaths::ExecutableDir() + "/NorvaneFirmwareSim";
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a fresh machine root for this process and the simulator (root) and
// serves profile there; false when either failed (said when the simulator did not start).
inline bool StartSimMachine(const std::string& profile, std::string& root)
{
    root = (std::filesystem::temp_directory_path() / "norvane-bench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        return false;
    }
    setenv("NORVANE_ROOT", root.c_str(), 1);  // for the simulator and this process alike
    if (RunSim({"serve", "--daemon", "--profile", profile}) != 0) {
        std::fprintf(stderr, "cannot start NorvaneFirmwareSim beside the benchmark\n");
        return false;
    }
    return true;
}

}  // namespace bench
