/*
 * Routes the AMD adapter's queries to the bridge's exports; a mode change resends the stored tone,
 * and a tone change resends the stored mode.
 */
#include "modules/display/ColorAMD.h"

bool ColorAMD::Support() { return Ask(L"Support", "IsAMDGPU"); }

bool ColorAMD::OnIsColortoneSupport() { return Ask(L"OnIsColortoneSupport", "IsColortoneSupport"); }

bool ColorAMD::OnIsDPSTSupport() { return Ask(L"OnIsDPSTSupport", "IsDPSTSupport"); }

bool ColorAMD::OnSetColorMode(int mode) { return SetColor(L"OnSetColorMode", mode, GetColortoneLevel(), {}); }

bool ColorAMD::OnSetColortoneLevel(int level) { return SetColor(L"OnSetColortoneLevel", GetColorMode(), level, {}); }
