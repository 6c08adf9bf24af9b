#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The graphics cards of the machine by PCI vendor, as the kernel lists them:
// <root>/sys/class/drm/card<N>/device/vendor ("0x8086\n"). Connector entries
// (card0-eDP-1, ...) and render nodes are skipped. The same on an installed
// and a simulated machine; nothing is cached, each call looks again.
class GraphicsVendor {
public:
    static constexpr uint16_t kIntel = 0x8086;
    static constexpr uint16_t kNvidia = 0x10de;
    static constexpr uint16_t kAmd = 0x1002;

    // The vendor ids of every card, in card order (duplicates kept).
    static std::vector<uint16_t> Cards();
    static bool Has(uint16_t vendor);
    // The vendor a colour library serves ("TintBridgeIntel" -> kIntel); 0 for none.
    static uint16_t OfLibrary(const std::string& library);
};

}  // namespace platform
