#pragma once

#include <chrono>
#include <string>

class ModuleCallGate;
class MsgApp;
class MsgEngine;
class TrayState;

// Serves the requests on "NorSysSupSvc": a MsgEngine runs the named module's
// logging operation and comes back with "DataValue" replaced by the answer and
// "Received" "1"; a MsgApp "TrayUpdate" updates the tray. A request the
// service cannot serve (no JSON, an unknown function, a setter value that is
// no decimal number) comes back with "Received" left empty and is logged.
class ClientRefresher;

class ServiceRequestHandler {
public:
    ServiceRequestHandler(ModuleCallGate& gate, TrayState& tray, ClientRefresher& refresher);

    // Takes the request text and replaces it with the reply.
    void Handle(std::wstring& text);

    // How long a request waits for the modules' start events at most.
    static constexpr std::chrono::seconds kStartWait{60};

private:
    void HandleEngine(MsgEngine& request, std::wstring& text);
    void HandleApp(MsgApp& message, std::wstring& text);

    ModuleCallGate& gate_;
    TrayState& tray_;
    ClientRefresher& refresher_;
};
