/*
 * Builds the service from its parts and sets the order in which they start and stop. The event
 * queue and the start events come before requests are accepted. On stop, every source is ended and
 * the receiver joined before OnServiceStop is raised and the queue drained.
 */
#include "service/SystemSupportService.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "platform/Environment.h"

SystemSupportService::Options SystemSupportService::DefaultOptions()
{
    Options options;
    // With test hooks on, requests time out after a second and the watcher polls every 100 ms.
    if (platform::Environment::TestHooksEnabled()) {
        options.limits.requestTimeout = std::chrono::milliseconds(1000);
        options.periods.poll = std::chrono::milliseconds(100);
    }
    return options;
}

SystemSupportService::SystemSupportService(Options options)
    : events_(gate_),
      handler_(gate_, tray_, refresher_),
      receiver_(EventHelper::kServiceReceiver, [this](std::wstring& text) { handler_.Handle(text); }, options.limits),
      watcher_(events_, options.periods),
      logind_([this] { RaiseResume(); }, [this] { events_.Post(ServiceEventQueue::Kind::Refresh); }),
      firmwareEvents_(gate_)
{
}

SystemSupportService::~SystemSupportService() { Stop(); }

void SystemSupportService::Start()
{
    // The Bluetooth state follows the stack from now on (on its own thread:
    // a silent system bus holds nothing up).
    bluetooth_.Start();
    bluetoothDevices_.Start();
    events_.Start();
    // Queued before the receiver thread starts, and module requests wait at the gate until this
    // event has reached every module.
    events_.Post(ServiceEventQueue::Kind::Start);
    events_.Post(ServiceEventQueue::Kind::Refresh);
    events_.Post(ServiceEventQueue::Kind::Notice);
    // Requests are taken at once; module requests wait for the start events.
    receiverThread_ = std::thread([this] { receiver_.Run(); });
    // The logind result reaches the watcher before the watcher starts, so a resume is never
    // reported by both the clock and logind.
    const bool logind = logind_.Start();
    watcher_.UseSleepSignal(logind);
    LogInfo(logind ? L"NorvaneSystemSupportService sleep signals: logind"
                   : L"NorvaneSystemSupportService sleep signals: no system bus, resumes are seen by the clock");
    watcher_.Start();
    firmwareEvents_.Start();
}

void SystemSupportService::RaiseRefreshAndNotice()
{
    events_.Post(ServiceEventQueue::Kind::Refresh);
    events_.Post(ServiceEventQueue::Kind::Notice);
}

void SystemSupportService::RaiseResume()
{
    events_.Post(ServiceEventQueue::Kind::Resume);
    events_.Post(ServiceEventQueue::Kind::Refresh);
}

void SystemSupportService::Stop()
{
    // The destructor calls Stop too; the flag makes the second call do nothing.
    if (stopped_) {
        return;
    }
    stopped_ = true;
    bluetooth_.Stop();
    bluetoothDevices_.Stop();
    firmwareEvents_.Stop();
    logind_.Stop();
    watcher_.Stop();
    receiver_.Stop();
    if (receiverThread_.joinable()) {
        receiverThread_.join();
    }
    // Posted before Finish, so it is still queued and raised last, after the final request was
    // answered.
    events_.Post(ServiceEventQueue::Kind::Stop);
    events_.Finish();
    // Toasts the modules raised on their way out still reach the user.
    EventHelper::Instance().WaitForLaunches(std::chrono::seconds(5));
}
