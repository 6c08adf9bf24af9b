// The simulated charging pad: its status byte for each state, and the events a
// change of the pad raises (queued for FirmwareState under "raise").
#include "service/FirmwareEventTable.h"
#include "sim/firmware/FirmwareState.h"
#include "sim/firmware/InputFeatures.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Json::Value Pad(bool on, const std::string& device, bool lowPower)
{
    Json::Value state;
    state["features"]["chargeLend"]["on"] = on;
    state["features"]["chargeLend"]["device"] = device;
    state["features"]["chargeLend"]["lowPower"] = lowPower;
    return state;
}

uint32_t Code(const char* name) { return FindFirmwareEventRoute(std::string_view(name))->code; }

std::vector<uint32_t> Raised(const Json::Value& state)
{
    std::vector<uint32_t> codes;
    for (const auto& code : state[FirmwareState::kRaise]) {
        codes.push_back(code.asUInt());
    }
    return codes;
}

}  // namespace

TEST(InputFeaturesTest, StatusByteOfEachPadState)
{
    struct Case {
        bool on;
        const char* device;
        bool lowPower;
        uint8_t status;
    };
    const Case cases[] = {
        {false, "charging", false, 0x00},  // off: nothing the pad does shows
        {false, "none", true, 0x08},       // low power shows either way
        {true, "none", false, 0x80},       // on, waiting
        {true, "placed", false, 0xA0},     // engaged
        {true, "charging", false, 0x82},
        {true, "full", false, 0x92},
        {true, "misaligned", false, 0xC0},
        {true, "charging", true, 0x8A},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InputFeatures::ChargeLendStatus(Pad(c.on, c.device, c.lowPower)["features"]["chargeLend"]), c.status)
            << c.on << " " << c.device << " " << c.lowPower;
    }
}

TEST(InputFeaturesTest, PadChangesRaiseTheStatusAndMisalignmentEvents)
{
    const uint32_t status = Code("charge-lend-status");
    const uint32_t misaligned = Code("charge-lend-misaligned");
    struct Case {
        bool on;
        const char* from;
        const char* to;
        std::vector<uint32_t> raised;
    };
    const std::vector<Case> cases = {
        {true, "none", "charging", {status}},
        {true, "none", "misaligned", {status, misaligned}},
        {true, "misaligned", "charging", {status, misaligned}},
        {true, "charging", "charging", {}},  // no change, no event
        {false, "none", "charging", {}},     // off: the pad says nothing
    };
    for (const Case& c : cases) {
        Json::Value state = Pad(c.on, c.from, false);
        InputFeatures::SetChargeLendDevice(state, c.to);
        EXPECT_EQ(Raised(state), c.raised) << c.on << " " << c.from << " -> " << c.to;
    }
    // Low power is news whether lending is on or not.
    Json::Value state = Pad(false, "none", false);
    InputFeatures::SetChargeLendLowPower(state, true);
    EXPECT_EQ(Raised(state), std::vector<uint32_t>{status});
    EXPECT_FALSE(InputFeatures::IsChargeLendDevice("sideways"));
}
