#pragma once

#include <optional>
#include <string>

namespace platform {

// The one place that reads the process environment. Everything else asks here,
// so the set of variables the system depends on stays visible.
class Environment {
public:
    // NORVANE_ROOT: the machine root all machine paths resolve under ("/" when unset).
    static constexpr const char* kMachineRoot = "NORVANE_ROOT";
    // NORVANE_TEST_HOOKS: "1" enables test-only knobs (shortened lock waits and the like).
    static constexpr const char* kTestHooks = "NORVANE_TEST_HOOKS";
    // The session's locale, in POSIX precedence (UserLocale).
    static constexpr const char* kLocaleAll = "LC_ALL";
    static constexpr const char* kLocaleMessages = "LC_MESSAGES";
    static constexpr const char* kLocaleLang = "LANG";
    // DBUS_SYSTEM_BUS_ADDRESS: the system bus (UserLanguage); the standard socket when unset.
    static constexpr const char* kSystemBusAddress = "DBUS_SYSTEM_BUS_ADDRESS";
    // NORVANE_FIRMWARE_LOCK_WAIT_MS: with test hooks on, the firmware lock wait in ms.
    static constexpr const char* kFirmwareLockWaitMs = "NORVANE_FIRMWARE_LOCK_WAIT_MS";
    // NORVANE_TEST_PAUSE_BEFORE_RENAME: with test hooks on, the path of a file whose
    // replacement (AtomicFile) pauses between preparing the new file and its rename.
    static constexpr const char* kTestPauseBeforeRename = "NORVANE_TEST_PAUSE_BEFORE_RENAME";
    // NORVANE_TEST_BACKLIGHT_VIA_LOGIND: with test hooks on, "1" makes Backlight take the
    // panel's brightness file as not writable and set it through logind.
    static constexpr const char* kTestBacklightViaLogind = "NORVANE_TEST_BACKLIGHT_VIA_LOGIND";
    // NORVANE_TEST_IDLE_TIMES_MS: with test hooks on, the keyboard backlight's five idle
    // times in milliseconds ("300,600,900,1200,1500") instead of 30 s to 10 min.
    static constexpr const char* kTestIdleTimesMs = "NORVANE_TEST_IDLE_TIMES_MS";
    // NORVANE_TEST_CHARGE_LEND_WAIT_MS: with test hooks on, how long wireless charge
    // lending waits for a device, in milliseconds, instead of a minute.
    static constexpr const char* kTestChargeLendWaitMs = "NORVANE_TEST_CHARGE_LEND_WAIT_MS";
    // NORVANE_TEST_WALLPAPER_DELAY_MS: with test hooks on, how long Vadeder Uzar waits after
    // the service start before it sets the wallpaper again, in milliseconds, instead of 10 s.
    static constexpr const char* kTestWallpaperDelayMs = "NORVANE_TEST_WALLPAPER_DELAY_MS";
    // NORVANE_TEST_VOYANT_START_MS: with test hooks on, how long the gaming profiles wait
    // after the service start before profile 0 is applied, in milliseconds, instead of 5 s.
    static constexpr const char* kTestVoyantStartMs = "NORVANE_TEST_VOYANT_START_MS";

    // NORVANE_NETWORK_BACKEND: with test hooks on, "system" makes the network facilities
    // (WiredAdapter, Modem, RfKill) use the system's services under any machine root.
    static constexpr const char* kNetworkBackend = "NORVANE_NETWORK_BACKEND";
    // NORVANE_AUDIO_BACKEND: with test hooks on, "system" makes AudioEndpoints use the console
    // user's sound server (<root>/run/user/<uid>/pulse/native) under any machine root.
    static constexpr const char* kAudioBackend = "NORVANE_AUDIO_BACKEND";
    static std::optional<std::string> Get(const char* name);
    static bool TestHooksEnabled();
};

}  // namespace platform
