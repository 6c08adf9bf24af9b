/*
 * Sends the keyboard set-up request 0x80, 0x02 to firmware function 0x86, after SetAABB on it, at
 * service start and every resume.
 */
#include "modules/power/ModuleKeyboardConfig.h"

#include "modules/power/FirmwareRequest.h"

void ModuleKeyboardConfig::OnServiceStart() { SendConfig(); }

void ModuleKeyboardConfig::OnServiceResume() { SendConfig(); }

void ModuleKeyboardConfig::SendConfig()
{
    SetAABB(kFunction);
    FirmwareRequest fw;
    fw.Call(kFunction, {0x80, 0x02});
}
