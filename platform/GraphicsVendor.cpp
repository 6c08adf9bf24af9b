/*
 * Lists the PCI vendor id of each DRM card under the machine root. Cards reads
 * card<N>/device/vendor for each card entry, pairs the id with the card's number, and sorts by
 * that number, so the result follows numeric card order. Has rebuilds that list on every call.
 * OfLibrary maps a colour library's name to one of the three vendor constants by exact match.
 */
#include "platform/GraphicsVendor.h"

#include "platform/MachinePaths.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>

namespace platform {

namespace {

// "card" followed by digits only: a card, not one of its connectors.
bool IsCardName(const std::string& name)
{
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0) {
        return false;
    }
    return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<uint16_t> GraphicsVendor::Cards()
{
    const std::string dir = MachinePaths::Resolve("/sys/class/drm");
    std::vector<std::pair<long, uint16_t>> cards;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return {};
    }
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (!IsCardName(name)) {
            continue;
        }
        std::ifstream in(dir + "/" + name + "/device/vendor");
        std::string text;
        // A missing or empty vendor file skips the card instead of failing the listing.
        if (!(in >> text)) {
            continue;
        }
        char* end = nullptr;
        const unsigned long id = std::strtoul(text.c_str(), &end, 16);
        // The whole token must be hex, nonzero and fit 16 bits; strtoul in base 16 accepts the
        // "0x" prefix, so "0x8086" parses to 0x8086.
        if (end == text.c_str() || *end != '\0' || id == 0 || id > 0xFFFF) {
            continue;
        }
        // Keyed by the numeric suffix, so card10 sorts after card2, which a string sort would not
        // do.
        cards.emplace_back(std::strtol(name.c_str() + 4, nullptr, 10), static_cast<uint16_t>(id));
    }
    closedir(d);
    std::sort(cards.begin(), cards.end());
    std::vector<uint16_t> out;
    for (const auto& card : cards) {
        out.push_back(card.second);
    }
    return out;
}

bool GraphicsVendor::Has(uint16_t vendor)
{
    const std::vector<uint16_t> cards = Cards();
    return std::find(cards.begin(), cards.end(), vendor) != cards.end();
}

uint16_t GraphicsVendor::OfLibrary(const std::string& library)
{
    if (library == "TintBridgeIntel") {
        return kIntel;
    }
    if (library == "TintBridgeNvidia") {
        return kNvidia;
    }
    if (library == "TintBridgeAMD") {
        return kAmd;
    }
    return 0;
}

}  // namespace platform
