#include "sim/firmware/InputFeatures.h"

#include "service/FirmwareEventTable.h"
#include "sim/firmware/FirmwareState.h"

namespace {

constexpr uint8_t kFeature = 0x82;

Json::Value& Feature(Json::Value& state, const char* name) { return state["features"][name]; }

uint32_t EventCode(std::string_view name)
{
    const FirmwareEventRoute* route = FindFirmwareEventRoute(name);
    return route != nullptr ? route->code : 0;
}

// Queues an event; FirmwareState raises it once the change is saved.
void Raise(Json::Value& state, std::string_view name)
{
    state[FirmwareState::kRaise].append(static_cast<Json::UInt>(EventCode(name)));
}

// Raises what a change of the pad tells the service: the status event when
// the status byte changed while lending is on (or the low-power flag moved),
// the misalignment event when the misaligned bit changed.
void RaiseChanges(Json::Value& state, uint8_t before)
{
    const uint8_t after = InputFeatures::ChargeLendStatus(Feature(state, "chargeLend"));
    if (before == after) {
        return;
    }
    const bool on = (after & 0x80) != 0 || (before & 0x80) != 0;
    if (on || ((before ^ after) & 0x08) != 0) {
        Raise(state, "charge-lend-status");
    }
    if (((before ^ after) & 0x40) != 0) {
        Raise(state, "charge-lend-misaligned");
    }
}

void RegisterKeyboardBacklight(FunctionTable& table)
{
    table.Add21(0x78, [](FunctionCall& call) {
        Json::Value& f = Feature(call.state, "keyboardBacklight");
        if (call.D(0) == 0xBB && call.D(1) == 0xAA) {
            // The support question, asked with the enable bytes; not an enable request.
            call.SetD(0, 0xDD);
            call.SetD(1, 0xCC);
        } else if (call.D(0) == kFeature) {
            // The level byte as the caller sent it.
            f["level"] = static_cast<Json::UInt>(call.D(1));
        } else {
            return false;
        }
        call.Done();
        return true;
    });
    table.Add21(0x7A, [](FunctionCall& call) {
        if (call.D(0) != kFeature || call.D(1) != 0x88 || call.D(2) != 0x89) {
            return false;
        }
        call.SetD(2, Feature(call.state, "keyboardBacklight").get("als", false).asBool() ? 1 : 0);
        call.Done();
        return true;
    });
}

void RegisterChargeLend(FunctionTable& table)
{
    table.Add21(0x7A, [](FunctionCall& call) {
        if (call.D(0) != kFeature) {
            return false;
        }
        if (call.D(1) == 0xBA && call.D(2) == 0x8A) {
            call.SetD(2, 0xAA);
            call.Done();
            return true;
        }
        // 0x82 0xA6 is shared with the AC-day counter: only 0x25 is the pad's.
        if (call.D(1) != 0xA6 || call.D(2) != 0x25) {
            return false;
        }
        Json::Value& f = Feature(call.state, "chargeLend");
        const uint8_t before = InputFeatures::ChargeLendStatus(f);
        switch (call.D(3)) {
        case 0:
            f["on"] = false;
            break;
        case 1:
            f["on"] = true;
            // Switched on, the pad starts looking for a device: the service hears of it.
            if ((before & 0x80) == 0) {
                Raise(call.state, "charge-lend-status");
            }
            break;
        case 2: call.SetD(2, before); break;
        default: return false;
        }
        call.Done();
        return true;
    });
}

}  // namespace

uint8_t InputFeatures::ChargeLendStatus(const Json::Value& chargeLend)
{
    uint8_t status = chargeLend.get("lowPower", false).asBool() ? 0x08 : 0x00;
    if (!chargeLend.get("on", false).asBool()) {
        return status;
    }
    status |= 0x80;
    const std::string device = chargeLend.get("device", "none").asString();
    if (device == "placed") {
        status |= 0x20;
    } else if (device == "charging") {
        status |= 0x02;
    } else if (device == "full") {
        status |= 0x12;
    } else if (device == "misaligned") {
        status |= 0x40;
    }
    return status;
}

bool InputFeatures::IsChargeLendDevice(const std::string& device)
{
    return device == "none" || device == "placed" || device == "charging" || device == "full" ||
           device == "misaligned";
}

void InputFeatures::SetChargeLendDevice(Json::Value& state, const std::string& device)
{
    Json::Value& f = Feature(state, "chargeLend");
    const uint8_t before = ChargeLendStatus(f);
    f["device"] = device;
    RaiseChanges(state, before);
}

void InputFeatures::SetChargeLendLowPower(Json::Value& state, bool lowPower)
{
    Json::Value& f = Feature(state, "chargeLend");
    const uint8_t before = ChargeLendStatus(f);
    f["lowPower"] = lowPower;
    RaiseChanges(state, before);
}

void InputFeatures::Register(const MachineProfile& profile, FunctionTable& table)
{
    if (profile.HasFeature("keyboardBacklight")) {
        RegisterKeyboardBacklight(table);
    }
    if (profile.HasFeature("chargeLend")) {
        RegisterChargeLend(table);
    }
}
