#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace bench
