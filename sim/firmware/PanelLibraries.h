#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The panel of the simulated machine and the maker's colour libraries that
// drive it ("TintBridgeIntel", "TintBridgeNvidia", "TintBridgeAMD").
//
// The machine profile's "panel" section:
//   "panel": {
//     "gpu": "intel" | "nvidia" | "amd" | "none",
//     "libraries": { "TintBridgeIntel": "all" | ["IsIntelGPU", ...], ... },
//     "modes": [1, 2, 3, 4, 5, 6],
//     "capabilities": { "tone": true, "dpst": true, "amoledPhoto": false, "quantix": false,
//                       "lace": false, "iccModes": [3] },
//     "colorEngine": true,
//     "lut3d": true
//   }
// A library not listed is not installed; without "libraries" all three are,
// with every export. "lut3d" installs the panel library "ChromaTuneCore"
// ("DllIsSupport3DLUT", "DllSet3DLutOnOff"): true with a 3D look-up table,
// false without one; without "lut3d" that library is not installed. Without a "panel" section the machine has no graphics
// vendor the libraries know, no library and no colour engine.
//
// At start the graphics card shows its PCI vendor as the kernel does:
// <root>/sys/class/drm/card0/device/vendor (0x8086, 0x10de, 0x1002; no card
// for "none"), beside a connector entry card0-eDP-1. With "colorEngine" the
// machine-wide registry value "SOFTWARE\Norvane\CurrentPath" / "90000" holds
// the quoted path of NorvaneColorEngine beside the simulator; without it the
// value is removed.
//
// The libraries are served on <root>/run/norvane/panel/libraries.sock: one
// JSON line per connection,
//   {"library": "TintBridgeIntel", "export": "SetColorMode", "args": [5, 2, 1]}
// answered by one line:
//   {"answer": "result", "result": 1, "out": [...]}   the export ran
//   {"answer": "missing"}                             no such library or export
//   {"answer": "error", "code": 2147500037}           the library raised an error
// The panel state (mode, tone, third value, the enhanced DPST record, the 3D
// look-up table) lives here while the simulator runs.
class PanelLibraries {
public:
    static constexpr const char* kLibraries[] = {"TintBridgeIntel", "TintBridgeNvidia", "TintBridgeAMD"};
    static constexpr const char* kLut3DLibrary = "ChromaTuneCore";
    static constexpr uint32_t kErrorCode = 0x80004005u;  // what a library's failing call raises

    // Checks a profile's "panel" section; false with error set.
    static bool CheckProfile(const Json::Value& panel, std::string& error);
    static std::string SocketPath();
    static std::string VendorPath();
    // The registry key and value of the colour engine's path.
    static constexpr const wchar_t* kEngineKey = L"SOFTWARE\\Norvane\\CurrentPath";
    static constexpr const wchar_t* kEngineValue = L"90000";
    static constexpr const char* kEngineProgram = "NorvaneColorEngine";

    // record: receives one entry per library request for the request log.
    PanelLibraries(const Json::Value& panel, std::function<void(Json::Value)> record);
    ~PanelLibraries();
    PanelLibraries(const PanelLibraries&) = delete;
    PanelLibraries& operator=(const PanelLibraries&) = delete;

    // Writes the card and the registry value, listens on the socket.
    bool Start(std::string& error);
    void Stop();

    // Control requests of the simulator that belong to the panel:
    //   {"cmd": "panel"}                                     the state
    //   {"cmd": "panel-set", "gpu": "intel"|"nvidia"|"amd"|"none"}
    //   {"cmd": "panel-fault", "library": NAME, "kind": "missing"|"error", "export": EXPORT}
    //   {"cmd": "panel-clear-fault"}
    // Returns false for a request that is none of these.
    bool Control(const Json::Value& request, Json::Value& answer);

    // One library request as the socket serves it (also used in-process).
    Json::Value Call(const Json::Value& request, int pid);

private:
    struct Fault {
        std::string kind;  // "missing" or "error"
    };
    bool ExportInstalled(const std::string& library, const std::string& name) const;
    Json::Value Run(const std::string& library, const std::string& name, const std::vector<int64_t>& args);
    Json::Value Snapshot() const;
    std::string WriteVendor() const;
    void Serve();

    mutable std::mutex mutex_;
    Json::Value profile_;
    std::string gpu_;
    std::set<int> modes_;
    std::set<int> iccModes_;
    std::map<std::string, std::set<std::string>> libraries_;  // installed library -> exports
    std::map<std::pair<std::string, std::string>, Fault> faults_;  // (library, export or "") -> fault
    // The panel.
    int mode_ = 2;
    int tone_ = 2;
    int third_ = 0;
    bool enhancedDPST_ = false;
    int dpst_[3] = {1, 3, 0};  // preDPSTEnable, preDPSTLevel, preEPSMEnable as the panel has them
    bool lut3dOn_ = false;

    std::function<void(Json::Value)> record_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};
