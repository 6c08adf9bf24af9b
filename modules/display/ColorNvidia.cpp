/*
 * Implements the Nvidia adapter's operations. Colour calls carry the stored black equaliser level
 * as the third value. Setting the black equaliser reuses the colour mode export and puts the level
 * in that third place.
 */
#include "modules/display/ColorNvidia.h"

#include "foundation/Logger.h"

bool ColorNvidia::Support() { return Ask(L"Support", "IsNvidiaGPU"); }

bool ColorNvidia::OnIsColortoneSupport() { return Ask(L"OnIsColortoneSupport", "IsColortoneSupport"); }

bool ColorNvidia::OnIsDPSTSupport() { return Ask(L"OnIsDPSTSupport", "IsDPSTSupport"); }

bool ColorNvidia::OnIsGameModeSupport()
{
    // OnSupportColorMode removes the unsupported entries, so the size is 4 only when all four game
    // modes remain. With three supported the size is 3 and the answer false.
    std::vector<int> modes = {10, 11, 12, 13};
    OnSupportColorMode(modes);
    return modes.size() == 4;
}

bool ColorNvidia::OnSetColorMode(int mode)
{
    return SetColor(L"OnSetColorMode", mode, GetColortoneLevel(), {GetBlackEQLevel()});
}

bool ColorNvidia::OnSetColortoneLevel(int level)
{
    return SetColor(L"OnSetColortoneLevel", GetColorMode(), level, {GetBlackEQLevel()});
}

bool ColorNvidia::OnSupportBlackEqualizer()
{
    LogInfo(L"ColorNvidia::OnSupportBlackEqualizer:TRUE");
    return true;
}

bool ColorNvidia::OnSetBlackEqualizerLevel(int level)
{
    // The stored mode as it is (automatic stays 0); the same guarded call as every other.
    platform::ColorLibrary::Answer answer;
    return Call(L"OnSetBlackEqualizerLevel", "SetColorMode", {GetColorMode(), GetColortoneLevel(), level}, answer) &&
           answer.result != 0;
}
