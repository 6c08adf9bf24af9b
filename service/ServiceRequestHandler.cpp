/*
 * Decodes each pipe request and writes the reply back into the same text. Tray messages are
 * answered from TrayState. Module requests run through the gate once the start events are done. A
 * module reply carries Received "1" or "0" when the module was called, and stays empty when the
 * request was refused beforehand. A served setter also asks ClientRefresher to update the clients.
 */
#include "service/ServiceRequestHandler.h"

#include "service/ClientRefresher.h"

#include "foundation/Logger.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgEngine.h"
#include "messaging/RecordText.h"
#include "modules/framework/IModule.h"
#include "modules/framework/ModuleNameTable.h"
#include "service/ModuleCallGate.h"
#include "service/TrayState.h"

#include <climits>
#include <optional>

namespace {

enum Function { kSupport = 1, kGetOnOff = 2, kSetOnOff = 3, kGetValue = 4, kSetValue = 5, kCustomData = 6 };

// A setter's value: an optional sign and decimal digits, nothing else, in int range.
std::optional<int> DecimalValue(const std::wstring& text)
{
    // Examples: "-42" gives -42 and "+7" gives 7, while "", "-" and anything longer than 12
    // characters are refused.
    size_t i = (!text.empty() && (text[0] == L'-' || text[0] == L'+')) ? 1 : 0;
    if (i == text.size() || text.size() > 12) {
        return std::nullopt;
    }
    long long value = 0;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < L'0' || text[k] > L'9') {
            return std::nullopt;
        }
        value = value * 10 + (text[k] - L'0');
    }
    if (text[0] == L'-') {
        value = -value;
    }
    // The 12-character cap keeps value within long long. The range check then refuses
    // "2147483648", while "-2147483648" gives INT_MIN.
    if (value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace

ServiceRequestHandler::ServiceRequestHandler(ModuleCallGate& gate, TrayState& tray, ClientRefresher& refresher)
    : gate_(gate), tray_(tray), refresher_(refresher) {}

void ServiceRequestHandler::Handle(std::wstring& text)
{
    // The records are read and written directly (RecordText): no JSON value,
    // no stream writer on the way of a module request.
    MsgEngine engine;
    MsgApp app;
    // A request that ReadRequest takes as a MsgApp goes to the tray handling; anything else is
    // treated as a module request.
    if (RecordText::ReadRequest(text, engine, app)) {
        HandleApp(app, text);
    } else {
        HandleEngine(engine, text);
    }
}

void ServiceRequestHandler::HandleApp(MsgApp& message, std::wstring& text)
{
    if (message.action == L"TrayUpdate") {
        tray_.Update(message.data);
        message.received = L"1";
    } else if (message.action == L"TrayQuery") {
        // A tray program that starts asks for the state it missed.
        message.data = tray_.Current();
        message.received = L"1";
    } else {
        LogError(L"NorvaneSystemSupportService unknown action: " + message.action);
    }
    // An unknown action is logged and echoed back with Received as it came.
    text = RecordText::Of(message);
}

void ServiceRequestHandler::HandleEngine(MsgEngine& request, std::wstring& text)
{
    // Cleared first so that every early return below replies with Received empty.
    request.received.clear();
    const int type = ModuleNameTable::ModuleTypeFromName(request.module);
    const int function = ModuleNameTable::FunctionTypeFromName(request.function);

    std::optional<int> setterValue;
    // Only SetOnOff and SetValue need a number, and their value is validated before the function
    // range or the module is checked.
    if (function == kSetOnOff || function == kSetValue) {
        setterValue = DecimalValue(request.dataValue);
        if (!setterValue) {
            LogError(L"NorvaneSystemSupportService refused " + request.function + L" value: " + request.dataValue);
            text = RecordText::Of(request);
            return;
        }
    }
    if (function < kSupport || function > kCustomData) {
        LogError(L"NorvaneSystemSupportService unknown function: " + request.function);
        text = RecordText::Of(request);
        return;
    }
    // An unknown module is only logged: the request still goes to the gate, where a negative type
    // falls in the shared last slot.
    if (type < 0) {
        LogError(L"NorvaneSystemSupportService unknown module: " + request.module);
    }
    // Waits up to kStartWait for OnServiceStart to reach every module; on timeout the request is
    // answered unserved.
    if (!gate_.WaitOpen(kStartWait)) {
        LogError(L"NorvaneSystemSupportService modules not started, request dropped");
        text = RecordText::Of(request);
        return;
    }

    // Support and the getters cannot refuse, so they always reply "1" with the answer in
    // dataValue.
    bool served = true;
    gate_.Call(type, [&](IModule& module) {
        switch (function) {
        case kSupport: request.dataValue = module.Support() ? L"1" : L"0"; break;
        case kGetOnOff: request.dataValue = std::to_wstring(module.GetOnOff()); break;
        case kSetOnOff: served = module.SetOnOff(*setterValue); break;
        case kGetValue: request.dataValue = std::to_wstring(module.GetValue()); break;
        case kSetValue: served = module.SetValue(*setterValue); break;
        case kCustomData: served = module.CustomData(request.dataKey, request.dataValue); break;
        default: break;
        }
    });
    // "1" served; "0" the module has no such setter, or refused the custom key or its input.
    request.received = served ? L"1" : L"0";
    if (served && (function == kSetOnOff || function == kSetValue)) {
        // Whoever asked, the open windows and quick menus show the change.
        refresher_.Request();
    }
    text = RecordText::Of(request);
}
