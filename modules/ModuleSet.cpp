#include "modules/ModuleSet.h"

#include "modules/devices/ModuleBTStylo.h"
#include "modules/devices/ModulePenMotion.h"
#include "modules/devices/ModuleTouchpad.h"
#include "modules/display/ModuleAmoledPhoto.h"
#include "modules/display/ModuleDisplayColor.h"
#include "modules/display/ModuleDisplayLace.h"
#include "modules/display/ModuleDolbyAtmos.h"
#include "modules/display/ModuleEnhancedBrightness.h"
#include "modules/display/ModuleFlickerFree.h"
#include "modules/display/ModuleOutdoorModePlus.h"
#include "modules/display/ModuleTonara.h"
#include "modules/display/ModuleVolumeLED.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/gaming/ModuleSystemMonitoring.h"
#include "modules/gaming/ModuleVoyant.h"
#include "modules/network/ModuleEasyConnect.h"
#include "modules/network/ModuleBestAP.h"
#include "modules/network/ModuleMbnNetwork.h"
#include "modules/network/ModuleWired.h"
#include "modules/network/ModuleWireless.h"
#include "modules/power/ModuleAutoBoot.h"
#include "modules/power/ModuleBatteryPlus.h"
#include "modules/power/ModuleBatteryLifeExtenderPlus.h"
#include "modules/power/ModuleBatteryTemperature.h"
#include "modules/power/ModuleExternalBattery.h"
#include "modules/power/ModuleKeyboardBacklightLevel.h"
#include "modules/power/ModuleKeyboardConfig.h"
#include "modules/power/ModuleMaxPerformance.h"
#include "modules/power/ModulePerformanceMode.h"
#include "modules/power/ModuleQuickSettings.h"
#include "modules/power/ModuleSlientMode.h"
#include "modules/power/ModuleUSBCharging.h"
#include "modules/power/ModuleUSBChargingS3.h"
#include "modules/power/ModuleWirelessChargeLend.h"

#include <memory>
#include <vector>

namespace {

// Modules live until the process ends; the registry holds plain references.
std::vector<std::unique_ptr<IModule>>& Owned()
{
    static auto* owned = new std::vector<std::unique_ptr<IModule>>();
    return *owned;
}

template <typename T, typename... Args>
void Create(Args&&... args)
{
    auto module = std::make_unique<T>(std::forward<Args>(args)...);
    RegisterModule(module.get());
    Owned().push_back(std::move(module));
}

int CreateAll()
{
    // The fixed creation order; each feature's module joins this list with its feature.
    Create<ModuleAutoBoot>();                 // 1st
    Create<ModuleUSBCharging>();              // 2nd
    Create<ModuleSlientMode>();               // 3rd
    Create<ModuleUSBChargingS3>();            // 4th
    Create<ModuleKeyboardBacklightLevel>();   // 5th
    Create<ModuleBatteryLifeExtenderPlus>();  // 6th: after ModuleKeyboardBacklightLevel
    Create<ModuleTonara>();                   // 7th
    Create<ModuleAmoledPhoto>();    // 8th
    Create<ModuleDisplayColor>();   // 9th
    Create<ModuleQuickSettings>();  // 10th: after ModuleDisplayColor
    Create<ModuleMaxPerformance>(); // 11th
    Create<ModuleBatteryPlus>();    // 12th: after ModuleMaxPerformance
    Create<ModuleWireless>();       // 13th: after ModuleBatteryPlus
    Create<ModuleBestAP>();         // 14th
    Create<ModuleTouchpad>();            // 15th
    Create<ModuleWired>();               // 16th
    Create<ModuleVolumeLED>();           // 17th
    Create<ModuleExternalBattery>();     // 18th: after ModuleVolumeLED
    Create<ModuleBatteryTemperature>();  // 19th
    Create<ModuleKeyboardConfig>();      // 20th: before ModuleEnhancedBrightness
    Create<ModuleEnhancedBrightness>();  // 21st
    Create<ModuleFlickerFree>();         // 22nd
    Create<ModuleWirelessChargeLend>();  // 23rd: after ModuleFlickerFree
    Create<ModuleOutdoorModePlus>();     // 24th
    Create<ModuleDisplayLace>();         // 25th
    Create<ModuleBTStylo>();             // 26th: after ModuleDisplayLace
    Create<ModuleVoyant>();              // 27th
    Create<ModuleSystemMonitoring>();    // 28th
    Create<ModuleDolbyAtmos>();          // 29th
    Create<ModuleMbnNetwork>();          // 30th: after ModuleDolbyAtmos
    Create<ModulePenMotion>();           // 31st: after ModuleMbnNetwork
    Create<ModuleEasyConnect>();         // 32nd: after ModulePenMotion
    Create<ModulePerformanceMode>();     // 33rd: the last
    return static_cast<int>(Owned().size());
}

}  // namespace

int ModuleSet::CreateAndRegister()
{
    static const int count = CreateAll();
    return count;
}
