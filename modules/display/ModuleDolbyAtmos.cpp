/*
 * Switches the surround sound processing through the surround service. Each operation builds a
 * DolbyManager, whose constructor binds the service and opens and registers a context, and whose
 * destructor closes and frees them. A connection therefore lives only for one call. Support is
 * decided by a single connection attempt per module object and cached, while reading and writing
 * the switch each connect again.
 */
#include "modules/display/ModuleDolbyAtmos.h"

#include "foundation/Logger.h"
#include "platform/SurroundService.h"

#include <string>

using platform::SurroundService;

namespace {

// One connection to the surround service for one operation: bound, a context
// opened and registered; closed and freed when it goes.
class DolbyManager {
public:
    // A failed step leaves connected_ false. The destructor still runs, closes the context only if
    // one was opened, and always frees the service.
    DolbyManager() { connected_ = Connect(); }
    ~DolbyManager()
    {
        if (!context_.empty()) {
            service_.CloseContext(context_);
        }
        service_.Free();
    }
    DolbyManager(const DolbyManager&) = delete;
    DolbyManager& operator=(const DolbyManager&) = delete;

    bool Connected() const { return connected_; }
    SurroundService& Service() { return service_; }
    const std::string& Context() const { return context_; }

private:
    bool Connect()
    {
        // A non-zero bind status ends the attempt while the context is still empty, so nothing is
        // closed later.
        if (const uint32_t status = service_.Bind(); status != 0) {
            LogDebugErr(L"DolbyManager::Connect - Bind", status);
            return false;
        }
        const SurroundService::Reply opened = service_.OpenContext(context_);
        if (opened.exception != 0) {
            LogDebugErr(L"DolbyManager::Connect - OpenContext", opened.exception);
            return false;
        }
        // An empty context is refused because the destructor uses emptiness to decide whether
        // there is a context to close.
        if (context_.empty()) {
            LogError(L"DolbyManager::Connect - the service opened a null context");
            return false;
        }
        const SurroundService::Reply registered = service_.Register(context_, L"");
        if (registered.exception != 0) {
            LogDebugErr(L"DolbyManager::Connect - Register", registered.exception);
            return false;
        }
        return true;
    }

    SurroundService service_;
    std::string context_;
    bool connected_ = false;
};

// The result of a call: the exception it raised, else the procedure's result.
long long ResultOf(const SurroundService::Reply& reply)
{
    // Example: an exception of 5 gives 5 whatever the result, and no exception gives the result.
    return reply.exception != 0 ? static_cast<long long>(reply.exception) : static_cast<long long>(reply.result);
}

}  // namespace

bool ModuleDolbyAtmos::OnSupport()
{
    // call_once makes the first caller connect, and every later caller, on any thread, reuses
    // supported_.
    std::call_once(supportOnce_, [this] {
        DolbyManager manager;
        supported_ = manager.Connected();
    });
    return supported_;
}

int ModuleDolbyAtmos::OnGetOnOff()
{
    DolbyManager manager;
    if (!manager.Connected()) {
        LogError(L"DolbyManager::GetOnOff- Init Fail");
        return 0;
    }
    const SurroundService::Reply reply = manager.Service().GetOnOff(manager.Context());
    // A raised exception is treated as off.
    const long long value = reply.exception == 0 ? reply.value : 0;
    LogInfo(L"DolbyManager::GetOnOff=" + std::to_wstring(value) + L", Result=" + std::to_wstring(ResultOf(reply)));
    // Only a value of exactly 1 reads as on, so 2 or -1 read as off.
    return reply.exception == 0 && value == 1 ? 1 : 0;
}

void ModuleDolbyAtmos::OnSetOnOff(int onOff)
{
    DolbyManager manager;
    if (!manager.Connected()) {
        LogError(L"DolbyManager::SetOnOff- Init Fail");
        return;
    }
    // Any non-zero onOff is sent as 1.
    const uint16_t flag = onOff != 0 ? 1 : 0;
    const SurroundService::Reply reply = manager.Service().SetOnOff(manager.Context(), flag);
    LogInfo(L"DolbyManager::SetOnOff=" + std::to_wstring(flag) + L", Result=" + std::to_wstring(ResultOf(reply)));
}
