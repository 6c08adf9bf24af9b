/*
 * Keeps the simulated panel backlight's kernel-style files under the machine root, converting
 * percent to raw values and back through platform::Backlight. Init writes "type" and
 * "max_brightness" on each start, but the brightness only when the machine is fresh or has none.
 * SetPercent writes brightness and actual_brightness together. SwitchSource stores the shown
 * percent for the source being left before showing the other source's value. Show reads the files
 * back.
 */
#include "sim/firmware/BacklightDevice.h"

#include "platform/AtomicFile.h"
#include "platform/Backlight.h"
#include "platform/MachinePaths.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using platform::AtomicFile;
using platform::MachinePaths;

namespace {

bool WriteValue(const std::string& name, const std::string& value)
{
    const std::string text = value + "\n";
    return AtomicFile::Replace(BacklightDevice::Dir() + "/" + name, std::vector<uint8_t>(text.begin(), text.end()),
                               0644) == 0;
}

// Gives -1 when the file cannot be read or is empty; text that is not a number reads as 0, and
// Show passes both on unchanged.
long long ReadValue(const std::string& name)
{
    std::vector<uint8_t> bytes;
    if (AtomicFile::ReadAll(BacklightDevice::Dir() + "/" + name, bytes) != 0) {
        return -1;
    }
    const std::string text(bytes.begin(), bytes.end());
    return text.empty() ? -1 : std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

std::string BacklightDevice::Dir() { return MachinePaths::Resolve("/sys/class/backlight/") + kName; }

void BacklightDevice::Init(const MachineProfile& profile, bool fresh)
{
    MachinePaths::EnsureDirectory(Dir(), 0755);
    WriteValue("type", "firmware");
    WriteValue("max_brightness", std::to_string(profile.backlightMax));
    struct stat st {};
    // Resetting the brightness also drops the per-source store, so values saved for AC or battery
    // by an earlier machine are not restored later.
    if (fresh || stat((Dir() + "/brightness").c_str(), &st) != 0) {
        SetPercent(profile, profile.backlightPercent);
        unlink(platform::Backlight::SourceStorePath().c_str());  // no source keeps a value of its own yet
    }
}

std::string BacklightDevice::SwitchSource(const MachineProfile& profile, bool toAc)
{
    int shown = 0;
    if (platform::Backlight::GetPercent(shown) != 0) {
        return std::string();  // no panel value to keep
    }
    // next starts at the shown value and is what gets shown if GetSourcePercent leaves it
    // untouched. E.g. panel at 70 switching to AC with 90 stored for AC: battery keeps 70, AC
    // keeps 90, the panel shows 90.
    int next = shown;
    platform::Backlight::GetSourcePercent(toAc, next);
    platform::Backlight::SetSourcePercent(!toAc, shown);
    platform::Backlight::SetSourcePercent(toAc, next);
    return SetPercent(profile, next);
}

std::string BacklightDevice::SetPercent(const MachineProfile& profile, int percent)
{
    const std::string raw = std::to_string(platform::Backlight::RawOf(percent, profile.backlightMax));
    // The check short-circuits: when brightness cannot be written, actual_brightness is not tried.
    if (!WriteValue("brightness", raw) || !WriteValue("actual_brightness", raw)) {
        return "cannot write the brightness in " + Dir();
    }
    return std::string();
}

Json::Value BacklightDevice::Show()
{
    Json::Value out;
    out["device"] = Dir();
    const long long max = ReadValue("max_brightness");
    const long long brightness = ReadValue("brightness");
    out["max"] = static_cast<Json::Int64>(max);
    out["brightness"] = static_cast<Json::Int64>(brightness);
    out["percent"] = platform::Backlight::PercentOf(brightness, max);
    return out;
}
