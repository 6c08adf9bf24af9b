#pragma once

#include <cstdint>
#include <string>

// The interface of every feature back-end. Clients never call the virtual
// operations directly: they look a module up with GetModule and use the
// logging operations (Support, GetOnOff, SetOnOff, GetValue, SetValue,
// CustomData, SetAABB), which log every request and answer with the
// module's type name.
class IModule {
public:
    virtual ~IModule() = default;

    virtual int GetType() = 0;

    virtual void OnAppStart() {}
    virtual void OnAppResume() {}
    virtual void OnServiceStart() {}
    virtual void OnServiceRefresh() {}
    virtual void OnServiceNotice() {}
    virtual void OnServiceResume() {}
    virtual void OnFirmwareInit() {}
    virtual void OnReserved1() {}
    virtual void OnACDCChange(bool /*acPower*/) {}
    virtual void OnMonitor(bool /*displayOn*/) {}
    virtual void OnReserved2() {}
    virtual void OnReserved3(std::wstring /*first*/, std::wstring /*second*/) {}
    virtual void OnServiceStop() {}
    virtual bool QueryReserved() { return false; }

    virtual bool OnSupport() = 0;
    // 1 on, 0 off; any other value is not a valid state.
    virtual int OnGetOnOff();
    virtual void OnSetOnOff(int onOff);
    virtual int OnGetValue();
    virtual void OnSetValue(int value);
    // key names a sub-command; value carries its input and receives its output.
    // A key the module does not know, or an input it refuses, is reported with
    // RefuseCustomData (the default for a module without custom data).
    virtual void OnCustomData(std::wstring key, std::wstring& value);

    // Logging operations.
    bool Support();
    int GetOnOff();
    // The setters return false when the module has no such operation.
    bool SetOnOff(int onOff);
    int GetValue();
    bool SetValue(int value);
    // Returns false when the module refused the key or its input.
    bool CustomData(const std::wstring& key, std::wstring& value);
    bool CustomData(const std::wstring& key);
    // One-time enable of a firmware function: one request (d0 0xBB, d1 0xAA)
    // per function code per process, however many modules or threads ask.
    void SetAABB(uint8_t functionCode);

    // The type's name from the module type table.
    std::wstring TypeName();

protected:
    // Called by OnCustomData for a key it does not serve or an input it
    // refuses: the caller of CustomData learns it (the service answers
    // "Received" "0"); logged at error level with the key.
    void RefuseCustomData(const std::wstring& key);
    // Called by a setter for a value it does not take: nothing is changed,
    // the caller learns it as for a missing setter (the service answers
    // "Received" "0"), the last system error is 87 and an error line names it.
    void RefuseValue(const wchar_t* operation, int value);
};
