#include "modules/framework/IModule.h"

#include "foundation/Logger.h"
#include "modules/framework/BMIHandler.h"
#include "modules/framework/CustomDataMask.h"
#include "modules/framework/ModuleNameTable.h"
#include "platform/SystemError.h"

#include <map>
#include <mutex>

namespace {

bool DebugOn() { return Logger::GetLevel() <= Logger::kLevelDebug; }

// The one-time enable table: function code -> done. A code's first caller
// sends the request; callers racing it wait until it is done, so nobody uses
// the function before it was enabled.
class EnableTable {
public:
    static EnableTable& Instance()
    {
        static EnableTable table;
        return table;
    }
    std::once_flag& FlagFor(uint8_t code)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return flags_[code];
    }

private:
    std::mutex mutex_;
    std::map<uint8_t, std::once_flag> flags_;
};

}  // namespace

int IModule::OnGetOnOff()
{
    LogError(L"OnGetOnOff, not implemented");
    return -1;
}

namespace {

// SetOnOff, SetValue and CustomData run the module's operation on the
// caller's thread; "not served" (an operation the module does not have, a
// custom key it refuses) travels back through this flag of that thread.
thread_local bool t_notServed = false;

// Runs one operation with a flag of its own (a module may call another
// module inside its operation); true when it was served.
template <typename F>
bool Served(F&& operation)
{
    const bool outer = t_notServed;
    t_notServed = false;
    operation();
    const bool served = !t_notServed;
    t_notServed = outer;
    return served;
}

}  // namespace

void IModule::OnSetOnOff(int /*onOff*/)
{
    LogError(L"OnSetOnOff, not implemented");
    t_notServed = true;
}

int IModule::OnGetValue()
{
    LogError(L"OnGetValue, not implemented");
    return -1;
}

void IModule::OnSetValue(int /*value*/)
{
    LogError(L"OnSetValue, not implemented");
    t_notServed = true;
}

void IModule::OnCustomData(std::wstring /*key*/, std::wstring& /*value*/)
{
    LogError(L"OnCustomData, not implemented");
    t_notServed = true;
}

void IModule::RefuseCustomData(const std::wstring& key)
{
    t_notServed = true;
    LogError(L"[" + TypeName() + L"] CustomData refused key=" + key);
}

void IModule::RefuseValue(const wchar_t* operation, int value)
{
    t_notServed = true;
    platform::SystemError::SetLast(platform::SystemError::kInvalidParameter);
    LogError(L"[" + TypeName() + L"] " + operation + L" refused value=" + std::to_wstring(value));
}

std::wstring IModule::TypeName() { return ModuleNameTable::ModuleTypeName(GetType()); }

bool IModule::Support()
{
    const std::wstring t = TypeName();
    LogDebug(L"[" + t + L"] Support Start");
    const bool supported = OnSupport();
    LogDebug(L"[" + t + L"] Support=" + (supported ? L"1" : L"0"));
    return supported;
}

int IModule::GetOnOff()
{
    const std::wstring t = TypeName();
    LogDebug(L"[" + t + L"] GetOnOff Start");
    const int value = OnGetOnOff();
    LogDebug(L"[" + t + L"] OnGetOnOff=" + std::to_wstring(value));
    return value;
}

bool IModule::SetOnOff(int onOff)
{
    LogDebug(L"[" + TypeName() + L"] SetOnOff=" + std::to_wstring(onOff));
    return Served([&] { OnSetOnOff(onOff); });
}

int IModule::GetValue()
{
    const std::wstring t = TypeName();
    LogDebug(L"[" + t + L"] GetValue Start");
    const int value = OnGetValue();
    LogDebug(L"[" + t + L"] GetValue=" + std::to_wstring(value));
    return value;
}

bool IModule::SetValue(int value)
{
    LogDebug(L"[" + TypeName() + L"] SetValue=" + std::to_wstring(value));
    return Served([&] { OnSetValue(value); });
}

bool IModule::CustomData(const std::wstring& key, std::wstring& value)
{
    const int type = GetType();
    const std::wstring t = ModuleNameTable::ModuleTypeName(type);
    LogDebug(L"[" + t + L"] CustomData Start");
    // Only a debug line needs the input kept; secrets are masked before they reach it.
    const bool debug = DebugOn();
    const std::wstring input = debug ? value : std::wstring();
    const bool served = Served([&] { OnCustomData(key, value); });
    if (debug) {
        LogDebug(L"[" + t + L"] CustomData key=" + key + L", Input=" + CustomDataMask::Apply(type, key, input) +
                 L", Output=" + CustomDataMask::Apply(type, key, value));
    }
    return served;
}

bool IModule::CustomData(const std::wstring& key)
{
    std::wstring value;
    return CustomData(key, value);
}

void IModule::SetAABB(uint8_t functionCode)
{
    LogDebug(L"[" + TypeName() + L"] SetAABB");
    std::call_once(EnableTable::Instance().FlagFor(functionCode), [functionCode] {
        auto bmi = BMIHandler::Open();
        if (bmi->IsOpened()) {
            uint8_t request[BMIHandler::kSize21] = {};
            BMIHandler::Fill(request, functionCode, {0xBB, 0xAA});
            bmi->CallFunc_21(request);
        }
    });
}
