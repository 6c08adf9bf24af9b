/*
 * Finds the machine's model type in three steps: a value kept in memory, then the SkuType entry of
 * the settings file, then the firmware's enclosure type mapped through a fixed table. That last
 * result is written back to the settings file, so later calls stop at the second step.
 */
#include "foundation/SystemInfo.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "platform/DmiChassis.h"
#include "platform/SystemError.h"

#include <atomic>
#include <string>

namespace {

// Filled on first use on the main thread; read without a lock afterwards.
std::atomic<int> g_modelType{0};

int ParseInt(const std::wstring& text, bool& ok)
{
    ok = false;
    try {
        size_t used = 0;
        // std::stoi skips leading blanks and stops at the first non-digit, so "3x" gives 3; no
        // digits or an out-of-range number throws and yields 0 with ok false.
        int v = std::stoi(text, &used);
        ok = used > 0;
        return v;
    } catch (...) {
        return 0;
    }
}

// SMBIOS enclosure numbers onto the model types.
int ModelTypeOfChassis(int chassis)
{
    switch (chassis) {
    case 9:
    case 10:
        LogInfo(L"[SystemInfo] ModelType : NP");
        return 1;
    case 13:
        LogInfo(L"[SystemInfo] ModelType : AIO");
        return 2;
    case 3:
        LogInfo(L"[SystemInfo] ModelType : DT");
        return 3;
    case 2:
    case 31:
        LogInfo(L"[SystemInfo] ModelType : Convertible");
        return 4;
    default:
        return 0;
    }
}

}  // namespace

bool SystemInfo(int& modelType)
{
    const int known = g_modelType.load();
    if (known != 0) {
        modelType = known;
        return true;
    }
    std::wstring stored;
    if (SettingsDataBase::Get(L"System", L"SkuType", stored) == platform::SystemError::kSuccess) {
        bool ok = false;
        int v = ParseInt(stored, ok);
        if (ok) {
            modelType = v;
            return true;
        }
    }
    int chassis = 0;
    const uint32_t err = platform::DmiChassis::ReadChassisType(chassis);
    if (err != platform::SystemError::kSuccess) {
        LogErrorHr(L"SysUtil::GetSkutype ConnectServer", err);
        return false;
    }
    // One enclosure here; a type outside the table leaves the model undetermined.
    const int type = ModelTypeOfChassis(chassis);
    if (type != 0) {
        g_modelType.store(type);
    }
    // Written even when type is 0, so later calls find "0" in the file and return 0 without
    // reading the enclosure again.
    SettingsDataBase::Set(L"System", L"SkuType", std::to_wstring(type));
    modelType = type;
    return true;
}

void ResetSystemInfoForTesting() { g_modelType.store(0); }
