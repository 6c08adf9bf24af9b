/*
 * Reads and switches the panel's 3D look-up table through a library that CallLibrary loads afresh
 * for each call; CallLibrary turns the answer into success or failure. GetState gives the stored
 * state only after the library confirms support. SetState checks the value, calls the switch, then
 * stores the state and notifies the colour engine, so the store and the notice follow only a
 * successful call.
 */
#include "modules/display/Lut3D.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/display/ColorGPUCommon.h"
#include "platform/ColorLibrary.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// One export of the library, loaded for this call only; false when the library or the export is missing
// or the library raised an error (logged).
bool CallLibrary(const wchar_t* operation, const char* exportName, const std::vector<int64_t>& args,
                 platform::ColorLibrary::Answer& answer)
{
    std::unique_ptr<platform::ColorLibrary> library = platform::ColorLibrary::Load(Lut3D::kLibrary);
    if (!library) {
        LogInfo(std::wstring(L"Lut3D::") + operation + L" - ChromaTuneCore not installed");
        return false;
    }
    answer = library->Call(exportName, args);
    if (answer.kind == platform::ColorLibrary::Answer::Kind::Error) {
        LogErrorHr(std::wstring(L"Lut3D::") + operation + L" Exception", answer.code);
        return false;
    }
    // Any answer kind other than Result counts as a failed call.
    return answer.kind == platform::ColorLibrary::Answer::Kind::Result;
}

}  // namespace

bool Lut3D::IsSupported()
{
    platform::ColorLibrary::Answer answer;
    return CallLibrary(L"IsSupported", "DllIsSupport3DLUT", {}, answer) && answer.result != 0;
}

int Lut3D::GetState()
{
    if (!IsSupported()) {
        return 0;
    }
    std::wstring text;
    // A failed read and an empty value both count as "0".
    if (SettingsDataBase::Get(kSection, kKey, text) != 0 || text.empty()) {
        text = L"0";
    }
    return EventHelper::TextToInt(text);
}

bool Lut3D::SetState(int onOff)
{
    LogInfo(L"Lut3D::SetState:" + std::to_wstring(onOff));
    if (onOff != 0 && onOff != 1) {
        LogError(L"Lut3D::SetState - " + std::to_wstring(onOff) + L" is no table state (0 or 1), refused");
        return false;
    }
    platform::ColorLibrary::Answer answer;
    if (!CallLibrary(L"SetState", "DllSet3DLutOnOff", {onOff}, answer)) {
        return false;
    }
    // Stored only after the library accepted the switch, so a failed call leaves the stored state
    // unchanged and posts nothing.
    SettingsDataBase::Set(kSection, kKey, std::to_wstring(onOff));
    ColorGPUCommon::NotifyColorEngine(kMsgLut3D, 0, onOff);
    return true;
}
