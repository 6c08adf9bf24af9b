/*
 * Converts the overlay settings between their values array and the comma-separated text kept in
 * one settings database entry, which Read and Write load and store.
 */
#include "modules/gaming/SettingsInfoOSD.h"

#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"

void SettingsInfoOSD::FromText(const std::wstring& text)
{
    // Parts past kCount are ignored and empty parts keep their default, so "3,,0" sets only
    // positions 0 and 2.
    values = kDefaults;
    size_t at = 0;
    for (int i = 0; i < kCount && at <= text.size(); ++i) {
        const size_t comma = text.find(L',', at);
        const std::wstring part = text.substr(at, comma == std::wstring::npos ? std::wstring::npos : comma - at);
        if (!part.empty()) {
            values[i] = EventHelper::TextToInt(part);
        }
        if (comma == std::wstring::npos) {
            break;
        }
        at = comma + 1;
    }
}

std::wstring SettingsInfoOSD::ToText() const
{
    std::wstring text;
    for (int i = 0; i < kCount; ++i) {
        if (i != 0) {
            text += L',';
        }
        // Positions 1 to 5 are flags.
        const int v = (i >= 1 && i <= 5) ? (values[i] != 0 ? 1 : 0) : values[i];
        text += std::to_wstring(v);
    }
    return text;
}

bool SettingsInfoOSD::Read()
{
    std::wstring text;
    // A missing entry leaves every value at its default and returns false.
    const bool found = SettingsDataBase::Get(kSection, kKey, text) == 0;
    FromText(found ? text : std::wstring());
    return found;
}

bool SettingsInfoOSD::Write() const { return SettingsDataBase::Set(kSection, kKey, ToText()) == 0; }
