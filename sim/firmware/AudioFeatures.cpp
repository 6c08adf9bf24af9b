/*
 * Mirrors the keyboard's mute LED for the simulated firmware. Function 0x79 joins the 21-byte
 * table only when the profile lists "muteLed". Each start rewrites the LED's fixed attribute files
 * under the machine root. The handler then either answers the support probe or stores a requested
 * on/off value in both the shared state and the brightness file.
 */
#include "sim/firmware/AudioFeatures.h"

#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"

#include <sys/stat.h>

using platform::AtomicFile;
using platform::MachinePaths;

namespace {

constexpr uint8_t kFunction = 0x79;
constexpr uint8_t kLed = 0x81;

// Replaces the whole file through AtomicFile, ending in a newline like a kernel attribute; a
// failed write is ignored, so the handler still reports success.
void WriteValue(const std::string& name, const std::string& value)
{
    const std::string text = value + "\n";
    AtomicFile::Replace(AudioFeatures::MuteLedDir() + "/" + name, std::vector<uint8_t>(text.begin(), text.end()),
                        0644);
}

// The LED device as the kernel shows it; the brightness stays as it is when the machine keeps its state.
void InitLed(bool lit)
{
    MachinePaths::EnsureDirectory(AudioFeatures::MuteLedDir(), 0755);
    WriteValue("max_brightness", "1");
    // The firmware drives it, not the kernel's audio-mute trigger.
    WriteValue("trigger", "[none] audio-mute");
    struct stat st {};
    // Only a missing brightness file is written, so a value left by an earlier run wins: the
    // profile says lit false, the file holds 1, the LED stays 1.
    if (stat((AudioFeatures::MuteLedDir() + "/brightness").c_str(), &st) != 0) {
        WriteValue("brightness", lit ? "1" : "0");
    }
}

}  // namespace

std::string AudioFeatures::MuteLedDir() { return MachinePaths::Resolve("/sys/class/leds/platform::mute"); }

void AudioFeatures::Register(const MachineProfile& profile, FunctionTable& table)
{
    if (!profile.HasFeature("muteLed")) {
        return;
    }
    InitLed(profile.features["muteLed"].get("lit", false).asBool());
    table.Add21(kFunction, [](FunctionCall& call) {
        if (call.D(0) == 0xBB && call.D(1) == 0xAA) {
            call.SetD(0, 0xDD);
            call.SetD(1, 0xCC);
        } else if (call.D(0) == kLed && call.D(1) <= 1) {
            const bool lit = call.D(1) == 1;
            call.state["features"]["muteLed"]["lit"] = lit;
            WriteValue("brightness", lit ? "1" : "0");
        } else {
            return false;
        }
        // Reached only by the two matched branches; returning false leaves the call to the table's
        // default.
        call.Done();
        return true;
    });
}
