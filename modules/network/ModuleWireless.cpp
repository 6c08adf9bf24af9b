/*
 * Reads and sets the Wi-Fi software radio switch through RfKill, asking the platform afresh on
 * every call. RadioState turns the radio list into one value, and both OnSupport and OnGetOnOff
 * read that value.
 */
#include "modules/network/ModuleWireless.h"

#include "foundation/Logger.h"
#include "platform/RfKill.h"
#include "platform/SystemError.h"

#include <vector>

using platform::RfKill;
using platform::SystemError;

int ModuleWireless::RadioState()
{
    std::vector<RfKill::Radio> radios;
    const uint32_t code = RfKill::WifiRadios(radios);
    if (code == SystemError::kNotSupported) {
        LogDebug(L"Querying radio state is not supported.");
        return -1;
    }
    if (code != SystemError::kSuccess) {
        return -1;
    }
    // With no radios listed the result stays 0 (off). Otherwise the last radio in the list
    // decides.
    int state = 0;
    for (const RfKill::Radio& radio : radios) {
        state = radio.softBlocked ? 0 : 1;
    }
    return state;
}

bool ModuleWireless::OnSupport() { return RadioState() >= 0; }

int ModuleWireless::OnGetOnOff() { return RadioState() == 1 ? 1 : 0; }

void ModuleWireless::OnSetOnOff(int onOff)
{
    // Nothing is reported: the caller reads the state back.
    RfKill::SetSoftBlocked(onOff == 0);
}
