/*
 * Keeps a list of handlers for each 21-byte function code and for each 256-byte feature
 * identifier. Dispatch tries them in the order they were added until one takes the request.
 */
#include "sim/firmware/FunctionTable.h"

#include <cstdio>
#include <string>

// Several handlers may share one code. Each is appended after those already added.
void FunctionTable::Add21(uint8_t function, FunctionHandler handler) { by21_[function].push_back(std::move(handler)); }

void FunctionTable::Add256(const FeatureId& feature, FunctionHandler handler)
{
    by256_[feature].push_back(std::move(handler));
}

void FunctionTable::AddEnable(uint8_t function) { enable_[function] = true; }

bool FunctionTable::Dispatch(FunctionCall& call) const
{
    // Only 21- and 256-byte buffers are looked at; any other size is never handled.
    if (call.bytes.size() == 21) {
        const uint16_t function = call.Function();
        // A 16-bit function above 0xFF can't match any uint8_t key, so it is not handled.
        if (function > 0xFF) {
            return false;
        }
        const auto code = static_cast<uint8_t>(function);
        // The enable request is checked before any handler. For a code registered with AddEnable,
        // it is answered here and never reaches the handlers.
        if (call.D(0) == 0xBB && call.D(1) == 0xAA && enable_.count(code) != 0) {
            call.state["enabled"][std::to_string(code)] = true;
            call.Done();
            return true;
        }
        if (auto it = by21_.find(code); it != by21_.end()) {
            for (const auto& handler : it->second) {
                if (handler(call)) {
                    return true;
                }
            }
        }
        return false;
    }
    // 256-byte requests are handled only for function 0x91. The identifier is d0 to d15, bytes 5
    // to 20.
    if (call.bytes.size() == 256 && call.Function() == 0x91) {
        FeatureId id {};
        for (size_t i = 0; i < id.size(); ++i) {
            id[i] = call.D(i);
        }
        if (auto it = by256_.find(id); it != by256_.end()) {
            for (const auto& handler : it->second) {
                if (handler(call)) {
                    return true;
                }
            }
        }
    }
    return false;
}

FunctionTable::FeatureId FunctionTable::ParseFeatureId(const char* text)
{
    unsigned a = 0, b = 0, c = 0, d[8] = {};
    FeatureId id {};
    // Any text that doesn't yield all 11 fields gives a zero-filled identifier.
    if (std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4],
                    &d[5], &d[6], &d[7]) != 11) {
        return id;
    }
    // The first three groups are stored low byte first and the last eight bytes in text order. For
    // example, "{01020304-0506-0708-090A-0B0C0D0E0F10}" becomes 04 03 02 01 06 05 08 07 09 0A 0B
    // 0C 0D 0E 0F 10.
    const uint8_t head[8] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
                             static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8),
                             static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
    for (size_t i = 0; i < 8; ++i) {
        id[i] = head[i];
        id[8 + i] = static_cast<uint8_t>(d[i]);
    }
    return id;
}
