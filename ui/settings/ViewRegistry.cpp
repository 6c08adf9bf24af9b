/*
 * Owns the single registry and the built-in views, all as function-local statics, and keeps an
 * ordered list of view pointers that every lookup walks. The first Instance call constructs every
 * view and registers each one once; later calls only return the registry. Until SortByPage runs,
 * the list is in registration order, and that order is then kept among views with equal pages.
 * Lookup filters the list by category and support, while FindByPage and Pages walk it as it
 * stands.
 */
#include "ui/settings/ViewRegistry.h"

#include "ui/settings/ViewAudio.h"
#include "ui/settings/ViewAmoledPhoto.h"
#include "ui/settings/ViewAutoBoot.h"
#include "ui/settings/ViewBase.h"
#include "ui/settings/ViewBestAP.h"
#include "ui/settings/ViewBatteryLifeExt.h"
#include "ui/settings/ViewBatteryPlus.h"
#include "ui/settings/ViewDisplayColor.h"
#include "ui/settings/ViewDisplayLace.h"
#include "ui/settings/ViewEasyConnect.h"
#include "ui/settings/ViewEasyConnect2.h"
#include "ui/settings/ViewFlickerFree.h"
#include "ui/settings/ViewInfo.h"
#include "ui/settings/ViewKeyboardBacklight.h"
#include "ui/settings/ViewMaxPerformanceBmi01.h"
#include "ui/settings/ViewMbnNetwork.h"
#include "ui/settings/ViewOutdoorPlus.h"
#include "ui/settings/ViewPenMotion.h"
#include "ui/settings/ViewPenMotionApps.h"
#include "ui/settings/ViewPenMotionSettings.h"
#include "ui/settings/ViewPerformanceMode.h"
#include "ui/settings/ViewSilent.h"
#include "ui/settings/ViewUSBCharging.h"
#include "ui/settings/ViewUSBChargingS3.h"
#include "ui/settings/ViewWiredNetwork.h"
#include "ui/settings/ViewWirelessChargeLend.h"

#include <algorithm>

ViewRegistry& ViewRegistry::Instance()
{
    // Constructed before the views below, so it already exists when the registering lambda runs.
    static ViewRegistry registry;
    // Every view is a process-wide object; each further view joins this list with its module.
    static ViewAutoBoot autoBoot;
    static ViewUSBCharging usbCharging;
    static ViewUSBChargingS3 usbChargingS3;
    static ViewBatteryLifeExt batteryLifeExt;
    static ViewSilent silent;
    static ViewPerformanceMode performanceMode;
    static ViewMaxPerformanceBmi01 maxPerformance;
    static ViewBatteryPlus batteryPlus;
    static ViewWirelessChargeLend wirelessChargeLend;
    static ViewKeyboardBacklight keyboardBacklight;
    static ViewDisplayColor displayColor;
    static ViewDisplayLace displayLace;
    static ViewAmoledPhoto amoledPhoto;
    static ViewOutdoorPlus outdoorPlus;
    static ViewFlickerFree flickerFree;
    static ViewEasyConnect easyConnect;
    static ViewEasyConnect2 easyConnect2;
    static ViewBestAP bestAP;
    static ViewWiredNetwork wiredNetwork;
    static ViewMbnNetwork mbnNetwork;
    static ViewAudio audio;
    static ViewPenMotion penMotion;
    static ViewPenMotionSettings penMotionSettings;
    static ViewPenMotionApps penMotionApps;
    static ViewInfo info;
    // A static initialised by a lambda runs the registration once, on the first call, and later
    // calls skip it. The order of the Register calls, not the order of the declarations above,
    // sets the list's order until it is sorted.
    static const bool registered = [] {
        for (ViewBase* view : std::initializer_list<ViewBase*>{&info, &batteryLifeExt, &autoBoot, &usbChargingS3,
                                                              &usbCharging, &silent, &performanceMode,
                                                              &maxPerformance, &wirelessChargeLend,
                                                              &keyboardBacklight, &displayColor}) {
            registry.Register(view);
        }
        for (ViewBase* view : std::initializer_list<ViewBase*>{&displayLace, &amoledPhoto, &outdoorPlus, &flickerFree}) {
            registry.Register(view);
        }
        registry.Register(&batteryPlus);
        registry.Register(&easyConnect);
        registry.Register(&easyConnect2);
        registry.Register(&bestAP);
        registry.Register(&wiredNetwork);
        registry.Register(&mbnNetwork);
        registry.Register(&audio);
        registry.Register(&penMotion);
        registry.Register(&penMotionSettings);
        registry.Register(&penMotionApps);
        return true;
    }();
    (void)registered;
    return registry;
}

void ViewRegistry::Register(ViewBase* view)
{
    // Null and any pointer already in the list are ignored, so registering a view twice keeps a
    // single entry.
    if (view != nullptr && std::find(views_.begin(), views_.end(), view) == views_.end()) {
        views_.push_back(view);
    }
}

void ViewRegistry::SortByPage()
{
    // The sort is stable: views with the same page keep their registration order, so FindByPage's
    // pick among them is predictable.
    std::stable_sort(views_.begin(), views_.end(),
                     [](ViewBase* a, ViewBase* b) { return a->GetInfo().page < b->GetInfo().page; });
}

std::vector<ViewBase*> ViewRegistry::Lookup(int category)
{
    std::vector<ViewBase*> out;
    for (ViewBase* view : views_) {
        // Category is checked first, so Support is only asked of views in the wanted category.
        if (view->GetInfo().category == category && view->Support()) {
            out.push_back(view);
        }
    }
    return out;
}

ViewBase* ViewRegistry::FindByPage(int page)
{
    for (ViewBase* view : views_) {
        // When several views share a page, the first one in list order wins.
        if (view->GetInfo().page == page) {
            return view;
        }
    }
    return nullptr;
}

std::vector<std::pair<int, int>> ViewRegistry::Pages()
{
    std::vector<std::pair<int, int>> out;
    for (ViewBase* view : views_) {
        // Unlike Lookup, every view is listed here whatever its support.
        const ViewInfoRecord info = view->GetInfo();
        out.emplace_back(info.page, info.category);
    }
    return out;
}
