#pragma once

#include "platform/LocalSocket.h"

#include <cstdint>
#include <string>

namespace platform {

// A binding to the surround sound service's local RPC interface
// {11C6212D-D5F3-4500-AB16-634DC63037BE} 1.0 at the endpoint "DaxRpcEndpoint".
// Procedures: 0 opens a context, 1 closes it, 4 registers the client (a
// text; a 16-bit answer), 5 reads the on/off value (32 bits), 6 switches
// (a 16-bit flag). Each call answers the RPC exception it raised (0 none)
// and, without one, the procedure's result code.
//
// Only the simulated machine has the service (the audio simulator's
// <root>/run/norvane/audio/DaxRpcEndpoint); on an installed machine Bind
// fails with kServerUnavailable. A context is a text; the null context is
// empty, and a call on it raises kNullContext without reaching the service.
class SurroundService {
public:
    static constexpr const char* kInterface = "{11C6212D-D5F3-4500-AB16-634DC63037BE}";
    static constexpr const char* kEndpoint = "DaxRpcEndpoint";
    static constexpr uint32_t kServerUnavailable = 1722;  // RPC_S_SERVER_UNAVAILABLE
    static constexpr uint32_t kCallFailed = 1726;         // RPC_S_CALL_FAILED
    static constexpr uint32_t kNullContext = 1775;        // RPC_X_SS_IN_NULL_CONTEXT
    static constexpr int kTimeoutMs = 2000;

    struct Reply {
        uint32_t exception = 0;  // the RPC exception raised; 0 when the call ran
        int32_t result = 0;      // the procedure's result code
        int64_t value = 0;       // its out value (procedures 4 and 5)
    };

    SurroundService() = default;
    ~SurroundService() { Free(); }
    SurroundService(const SurroundService&) = delete;
    SurroundService& operator=(const SurroundService&) = delete;

    // The string binding and the binding handle; 0 or an RPC status code.
    uint32_t Bind();
    void Free();

    // Procedure 0: context receives the new context (empty: a null context).
    Reply OpenContext(std::string& context);
    // Procedure 1: context becomes empty when closed.
    Reply CloseContext(std::string& context);
    Reply Register(const std::string& context, const std::wstring& text);
    Reply GetOnOff(const std::string& context);
    Reply SetOnOff(const std::string& context, uint16_t flag);

private:
    Reply Call(const std::string& line, std::string* context);
    LocalSocket connection_;
};

}  // namespace platform
