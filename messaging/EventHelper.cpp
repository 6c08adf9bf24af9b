/*
 * Gives the process one object for talking to other processes by receiver name. Module requests go
 * to the service receiver as a MsgEngine, and the answer comes back in the same record. Window and
 * tray messages go out as MsgApp records, and their replies are ignored. Toast and
 * on-screen-display launches run in posting order on the LaunchQueue. Every message target passes
 * through TargetPipe, which adds "Sub" to the process's own receiver name. The companion receiver
 * is probed first and, if it is silent, started through the own app before anything is sent to it.
 */
#include "messaging/EventHelper.h"

#include "foundation/AppUtil.h"
#include "foundation/Logger.h"
#include "foundation/SysUtil.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "messaging/RecordText.h"
#include "platform/SystemError.h"

#include <climits>
#include <thread>

namespace {

// The module type names the service knows the modules by. The client sits
// below the module framework, so it carries the names itself; a test keeps
// them equal to the framework's table.
constexpr const wchar_t* kModuleTypeNames[] = {
    L"ModuleTypeNone", L"AutoBoot", L"USBCharging", L"SilentMode", L"USBChargingS3",
    L"KeyboardBacklightLevel", L"BatteryLifeExtenderPlus", L"Tonara", L"WifiBooster", L"AmoledPhoto",
    L"VideoHDR", L"DisplayColor", L"QuickSettings", L"MaxPerformance", L"BatteryPlus",
    L"Wireless", L"BestAP", L"Touchpad", L"Wired", L"VoluemLED",
    L"ExternalBattery", L"BatteryTemperature", L"KeyboardConfig", L"EnhancedBrightness", L"VideoHDRPlus",
    L"FlickerFree", L"WirelessChargeLend", L"OutdoorPlus", L"PenMotion", L"DisplayLace",
    L"KeyboardWelcomeLight", L"EppControl", L"BTStylo", L"Voyant", L"DolbyAtmos",
    L"SystemMonitoring", L"MbnNetwork", L"EasyConnect", L"PerformanceMode",
};

// Ten probes 100 ms apart give a freshly started companion about a second, plus the time the
// probes themselves take, to answer.
constexpr int kCompanionProbes = 10;
constexpr std::chrono::milliseconds kCompanionProbeGap{100};
// Each OSD launch holds the queue for this long, so the next toast or OSD starts at least 300 ms
// later.
constexpr std::chrono::milliseconds kOsdPause{300};

}  // namespace

EventHelper& EventHelper::Instance()
{
    static EventHelper instance;
    return instance;
}

EventHelper::EventHelper()
{
    // The log file writer must outlive the launch queue, which logs while it drains.
    Logger::Flush();
}

EventHelper::~EventHelper() = default;

void EventHelper::SetOwnReceiverName(const std::wstring& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ownReceiverName_ = name;
}

std::wstring EventHelper::OwnReceiverName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ownReceiverName_;
}

std::wstring EventHelper::ModuleTypeName(int type)
{
    constexpr int count = static_cast<int>(sizeof(kModuleTypeNames) / sizeof(kModuleTypeNames[0]));
    if (type < 0 || type >= count) {
        return std::wstring();
    }
    return kModuleTypeNames[type];
}

int EventHelper::TextToInt(std::wstring_view text)
{
    // Parses like a C conversion but without skipping whitespace: "-42abc" gives -42, " 5" and "+"
    // give 0, and "99999999999" stops accumulating once it passes 2147483648 and returns INT_MAX.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    long long value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        digits = true;
        // Out of range saturates, as the C library's conversion does.
        if (value <= static_cast<long long>(INT_MAX) + 1) {
            value = value * 10 + (text[i] - L'0');
        }
    }
    if (!digits) {
        return 0;
    }
    // Negating before the clamp lets "-2147483648" reach INT_MIN exactly, even though INT_MAX is
    // one smaller in magnitude.
    if (negative) {
        value = -value;
        return value < INT_MIN ? INT_MIN : static_cast<int>(value);
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::wstring EventHelper::TargetPipe(const std::wstring& receiver)
{
    std::wstring target = receiver;
    // A process that sends to the name it serves itself is redirected, so the quick menu sending
    // to "NorSysSupQuick" actually reaches "NorSysSupQuickSub".
    if (target == OwnReceiverName()) {
        LogDebug(L"EventHelper - Message Reciver will be changed to sub: " + target);
        target += L"Sub";
    }
    return PipeName::FromReceiver(target);
}

namespace {

// Sends one request to the service receiver. Only on status 0 is the reply read back into request,
// so callers find the module's answer in dataValue and the receiver's mark in received. On
// failure, request keeps what the caller set.
uint32_t SendEngine(EventHelper& helper, MsgEngine& request)
{
    // The texts SendJson would send and read, without JSON values in between.
    std::wstring text = RecordText::Of(request);
    const uint32_t status = MsgSender::Send(helper.TargetPipe(EventHelper::kServiceReceiver), text);
    if (status == 0) {
        RecordText::Read(text, request);
    }
    return status;
}

MsgEngine Request(int type, const wchar_t* function)
{
    MsgEngine request;
    // An unknown type gives an empty module name, and the request is still sent.
    request.module = EventHelper::ModuleTypeName(type);
    request.function = function;
    return request;
}

}  // namespace

bool EventHelper::Support(int type)
{
    MsgEngine request = Request(type, L"Support");
    const uint32_t status = SendEngine(*this, request);
    LogDebugErr(L"EventHelper::Support", status);
    // A failed send, or any answer that does not parse to 1, gives false. "1", "+1", "01" and
    // "1abc" all count as 1.
    return status == 0 && TextToInt(request.dataValue) == 1;
}

bool EventHelper::GetOnOff(int type)
{
    MsgEngine request = Request(type, L"GetOnOff");
    const uint32_t status = SendEngine(*this, request);
    LogDebugErr(L"EventHelper::GetOnOff", status);
    return status == 0 && TextToInt(request.dataValue) == 1;
}

uint32_t EventHelper::SetOnOff(int type, int value)
{
    MsgEngine request = Request(type, L"SetOnOff");
    // The value is cut to its low byte before it becomes text: 1 sends "1", -1 sends "255", and
    // 257 sends "1".
    request.dataValue = std::to_wstring(static_cast<unsigned>(static_cast<unsigned char>(value)));
    uint32_t status = SendEngine(*this, request);
    LogDebugErr(L"EventHelper::SetOnOff", status);
    // A reply that arrived but whose received field is not exactly "1" is reported as kGenFailure.
    if (status == 0 && request.received != L"1") {
        status = platform::SystemError::kGenFailure;
    }
    return status;
}

namespace {

// A getter's answer as a number; nullopt when the service could not be asked or did not serve.
std::optional<int> QueryNumber(EventHelper& helper, MsgEngine request, const wchar_t* logText)
{
    const uint32_t status = SendEngine(helper, request);
    LogDebugErr(logText, status);
    // Unlike GetOnOff and GetValue, this also checks the received mark. A reply that is not marked
    // "1" therefore gives nullopt instead of a number.
    if (status != 0 || request.received != L"1") {
        return std::nullopt;
    }
    return EventHelper::TextToInt(request.dataValue);
}

}  // namespace

std::optional<int> EventHelper::QueryOnOff(int type)
{
    return QueryNumber(*this, Request(type, L"GetOnOff"), L"EventHelper::GetOnOff");
}

std::optional<int> EventHelper::QueryValue(int type)
{
    return QueryNumber(*this, Request(type, L"GetValue"), L"EventHelper::GetValue");
}

int EventHelper::GetValue(int type)
{
    MsgEngine request = Request(type, L"GetValue");
    const uint32_t status = SendEngine(*this, request);
    LogDebugErr(L"EventHelper::GetValue", status);
    // A failed send reads as 0, the same as a real answer of 0. QueryValue keeps the two apart.
    return status == 0 ? TextToInt(request.dataValue) : 0;
}

void EventHelper::SetValue(int type, int value)
{
    MsgEngine request = Request(type, L"SetValue");
    request.dataValue = std::to_wstring(value);
    const uint32_t status = SendEngine(*this, request);
    LogDebugErr(L"EventHelper::SetValue", status);
}

std::wstring EventHelper::CustomData(int type, const std::wstring& key, const std::wstring& value)
{
    MsgEngine request = Request(type, L"CustomData");
    request.dataKey = key;
    request.dataValue = value;
    const uint32_t status = SendEngine(*this, request);
    LogDebugErr(L"EventHelper::CustomData", status);
    // On failure the caller's own value comes back, so the caller can pass its default in value.
    return status == 0 ? request.dataValue : value;
}

void EventHelper::RefreshClient()
{
    MsgApp message;
    message.action = L"Refresh";
    uint32_t status = MsgSender::SendJson(TargetPipe(kSettingsReceiver), message);
    LogDebugErr(L"EventHelper::RefreshClient", status);
    MsgApp quick;
    quick.action = L"Refresh";
    // The quick menu is refreshed even when the settings window could not be reached; this second
    // status is not logged.
    MsgSender::SendJson(TargetPipe(kQuickMenuReceiver), quick);
}

void EventHelper::QuickMenuUpdate(const std::wstring& action, const std::wstring& data)
{
    MsgApp message;
    message.action = action;
    message.data = data;
    const uint32_t status = MsgSender::SendJson(TargetPipe(kQuickMenuReceiver), message);
    LogDebugErr(L"EventHelper::QuickMenuUpdate", status);
}

void EventHelper::TrayUpdate(const std::wstring& data)
{
    MsgApp message;
    message.action = L"TrayUpdate";
    message.data = data;
    const uint32_t status = MsgSender::SendJson(TargetPipe(kServiceReceiver), message);
    LogDebugErr(L"EventHelper::TrayUpdate:" + data, status);
}

void EventHelper::ShowToast(const std::wstring& id)
{
    LogDebug(L"EventHelper::ShowToast " + id);
    // id is captured by value because the launch runs later, on the queue's thread.
    launches_.Post([id] { AppUtil::LaunchAppSync(AppUtil::kOwnAppId, L"-Toast " + id); });
}

void EventHelper::ClearToast(const std::wstring& id)
{
    LogDebug(L"EventHelper::ClearToast - " + id);
    launches_.Post([id] { AppUtil::LaunchAppSync(AppUtil::kOwnAppId, L"-ClearToast " + id); });
}

void EventHelper::ShowOSD(const std::wstring& key)
{
    LogDebug(L"EventHelper::ShowOSD: " + key);
    launches_.Post([key] {
        SysUtil::CreateProcessUser(GetModuleDir() + L"/" + kOsdProgram, key);
        std::this_thread::sleep_for(kOsdPause);
    });
}

bool EventHelper::WaitForLaunches(std::chrono::milliseconds timeout) { return launches_.WaitIdle(timeout); }

bool EventHelper::ProbeCompanion()
{
    std::wstring text;
    // Sends an empty message. The companion counts as up only when the reply text is exactly
    // "success".
    return MsgSender::Send(TargetPipe(kCompanionReceiver), text) == 0 && text == L"success";
}

void EventHelper::InitAppSvc()
{
    if (ProbeCompanion()) {
        return;
    }
    LogDebug(L"EventHelper::InitAppSvc");
    if (!AppUtil::ExistApp(AppUtil::kOwnAppId)) {
        LogInfo(L"Settings App not instelled");
        return;
    }
    // After ten unanswered probes the function returns without a log line, so callers cannot tell
    // a started companion from a silent one.
    AppUtil::LaunchAppSync(AppUtil::kOwnAppId, L"-InitSvc");
    for (int i = 0; i < kCompanionProbes; ++i) {
        if (ProbeCompanion()) {
            LogInfo(L"EventHelper::InitAppSvc Success");
            return;
        }
        std::this_thread::sleep_for(kCompanionProbeGap);
    }
}

void EventHelper::SendToAppService(const std::wstring& text)
{
    // Each send probes first, so the companion is started on demand. The message is sent even when
    // no probe was answered.
    InitAppSvc();
    std::wstring message = text;
    MsgSender::Send(TargetPipe(kCompanionReceiver), message);
}
