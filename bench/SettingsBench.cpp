// Latency of SettingsDataBase::Get and ::Set on a settings file of realistic
// size (50 sections, 400 keys), each as a ratio to reading that file raw.
#include "bench/BenchHarness.h"
#include "foundation/SettingsDataBase.h"
#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"

#include <cstdlib>
#include <filesystem>

// Creates a fresh data root under the temp directory and points MachinePaths at it before any Set,
// so every write lands in a new SettingsREZ.ini there. It then builds the file through Set itself,
// with 50 sections of 8 keys whose values run from s*100+k, so section 49 key 7 holds 4907. It
// times a raw read, a Get of the last key written, and a Set of one key in the middle of the file.
// Each Set writes the next counter value, so no write repeats the stored one. It reports each
// figure against the raw read and removes the root.
int main()
{
    std::string root = (std::filesystem::temp_directory_path() / "norvane-bench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        return 1;
    }
    platform::MachinePaths::SetRootOverride(root);

    for (int s = 0; s < 50; ++s) {
        for (int k = 0; k < 8; ++k) {
            SettingsDataBase::Set(L"ModuleSection" + std::to_wstring(s), L"Key" + std::to_wstring(k),
                                  L"{\"Value\":\"" + std::to_wstring(s * 100 + k) + L"\",\"Name\":\"sample text\"}");
        }
    }
    const std::string path = platform::MachinePaths::DataDir() + "/SettingsREZ.ini";
    std::printf("settings file: %zu bytes, 50 sections, 400 keys\n",
                static_cast<size_t>(std::filesystem::file_size(path)));

    std::vector<uint8_t> bytes;
    auto raw = bench::Measure([&] { platform::AtomicFile::ReadAll(path, bytes); });
    std::wstring value;
    auto get = bench::Measure([&] { SettingsDataBase::Get(L"ModuleSection49", L"Key7", value); });
    int n = 0;
    auto set = bench::Measure([&] { SettingsDataBase::Set(L"ModuleSection25", L"Key3", std::to_wstring(++n)); }, 9, 10);

    bench::ReportBaseline("raw read of the file", raw);
    bench::Report("SettingsDataBase::Get (last key)", get, raw, "raw read");
    bench::Report("SettingsDataBase::Set (atomic)", set, raw, "raw read");

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
