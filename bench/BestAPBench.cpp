// "GetBestAPList" with 60 access points and 40 stored profiles, as a ratio to
// the reads of its back-end made bare, once each (the BSS list, the available
// networks, the profile names, the current link) against the same simulated
// radio in the same run. Target: at most 2x.
#include "bench/BenchHarness.h"
#include "modules/network/ModuleBestAP.h"
#include "platform/MachinePaths.h"
#include "platform/WifiDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using platform::WifiDevice;

namespace {

constexpr int kAccessPoints = 60;
constexpr int kProfiles = 40;
constexpr const char* kInterface = "wlp0s20f3";

// Elements of an 802.11ac access point: rates, HT40 with MCS 0-15, HT operation, VHT with two streams.
std::string Elements(int channel)
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "010882848b960c12182432043048606c2d1a620017ffff000000000000000000000000000000000000000000"
                  "3d16%02x05000000000000000000000000000000000000000000bf0c20000000faff0000faff0000c005012a000000",
                  channel);
    return text;
}

}  // namespace

int main()
{
    std::string root;
    if (!bench::StartSimMachine("default", root)) {
        return 1;
    }
    bool failed = false;
    // The default machine hears 7; the rest spread over both bands.
    static const int channels[] = {1, 6, 11, 36, 44, 149, 157};
    std::vector<WifiDevice::Bss> heard;
    for (int i = 0; WifiDevice::BssList(kInterface, heard) == 0 && heard.size() < static_cast<size_t>(kAccessPoints); ++i) {
        char ap[768];
        const int channel = channels[i % 7];
        std::snprintf(ap, sizeof(ap),
                      R"({"ssid":"Net%02d","bssid":"02:4e:57:00:00:%02x","channel":%d,"rssi":%d,"quality":%d,)"
                      R"("auth":7,"cipher":4,"key":"key%02d","ies":"%s"})",
                      i, i, channel, -40 - i, 95 - i, i, Elements(channel).c_str());
        if (bench::RunSim({"wifi", "ap", "add", ap}) != 0) {
            failed = true;
            break;
        }
    }
    for (int i = 0; i < kProfiles && !failed; ++i) {
        WifiDevice::Profile profile;
        profile.name = "Net" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        profile.ssid.assign(profile.name.begin(), profile.name.end());
        profile.authentication = "WPA2PSK";
        profile.encryption = "AES";
        profile.keyType = "passPhrase";
        profile.key = "key";
        failed = WifiDevice::SetProfile(kInterface, profile, true) != 0;
    }
    heard.clear();
    WifiDevice::BssList(kInterface, heard);
    std::printf("%zu access points, %d profiles\n", heard.size(), kProfiles);

    auto bareOp = [&] {
        std::vector<WifiDevice::Bss> bss;
        std::vector<WifiDevice::Network> networks;
        std::vector<std::string> names;
        WifiDevice::Connection link;
        if (WifiDevice::BssList(kInterface, bss) != 0 || WifiDevice::Networks(kInterface, networks) != 0 ||
            WifiDevice::ProfileNames(kInterface, names) != 0) {
            failed = true;
        }
        WifiDevice::Current(kInterface, link);
    };
    ModuleBestAP module;
    auto moduleOp = [&] {
        std::wstring list;
        if (!module.CustomData(L"GetBestAPList", list) || list.empty()) {
            failed = true;
        }
    };
    const auto [bare, ranked] = bench::MeasurePair(bareOp, moduleOp, 15, 10);

    bench::ReportBaseline("back-end reads, bare, once each", bare);
    bench::Report("GetBestAPList (60 APs, 40 profiles)", ranked, bare, "bare reads");
    const double ratio = ranked.medianNs / bare.medianNs;
    std::printf("target: at most 2.00x -> %s\n", ratio <= 2.0 ? "met" : "NOT met");

    bench::RunSim({"stop"});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return failed ? 1 : 0;
}
