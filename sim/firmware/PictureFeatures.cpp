/*
 * Answers the panel's picture-enhancement requests of the 256-byte feature call. The handler
 * claims a call only when byte 21 holds the sub-function, picks the operation from byte 22, and
 * reads or writes the firmware state's enhancedBrightness object. That object's lowBrightness and
 * videoHdr flags decide which operations are carried.
 */
#include "sim/firmware/PictureFeatures.h"

namespace {

constexpr uint8_t kSubFunction = 0x50;
constexpr size_t kOperation = 22;
constexpr size_t kValue = 23;

}  // namespace

void PictureFeatures::Register(const MachineProfile& profile, FunctionTable& table)
{
    if (!profile.HasFeature("enhancedBrightness")) {
        return;
    }
    table.Add256(FunctionTable::ParseFeatureId(kFeatureId), [](FunctionCall& call) {
        // Returning false leaves the call to the next handler or to the default answer.
        if (call.bytes[21] != kSubFunction) {
            return false;
        }
        Json::Value& f = call.state["features"]["enhancedBrightness"];
        const bool low = f.get("lowBrightness", false).asBool();
        const bool hdr = f.get("videoHdr", false).asBool();
        const uint8_t value = call.bytes[kValue];
        auto byteOf = [&f](const char* member) { return static_cast<uint8_t>(f.get(member, 0).asUInt() & 0xFF); };
        switch (call.bytes[kOperation]) {
        case 0:
            call.bytes[25] = low ? 1 : 0;
            call.bytes[27] = hdr ? 1 : 0;
            break;
        case 1:
            if (!low) {
                return false;
            }
            call.bytes[kValue] = byteOf("lowValue");
            break;
        case 2:
            if (!low) {
                return false;
            }
            f["lowValue"] = value;
            break;
        case 3: call.bytes[kValue] = byteOf("setting"); break;
        case 4:
            // Selector 0 is always accepted, and 1 and 2 need video HDR, so with videoHdr false
            // only 0 is stored; 3 or above is refused.
            if (value > 2 || (value != 0 && !hdr)) {
                return false;
            }
            f["setting"] = value;
            break;
        case 5:
            if (!hdr) {
                return false;
            }
            call.bytes[kValue] = byteOf("hdrValue");
            break;
        case 6:
            if (!hdr) {
                return false;
            }
            f["hdrValue"] = value;
            break;
        default: return false;
        }
        call.Done();
        return true;
    });
}
