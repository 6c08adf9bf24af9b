#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct sd_bus sd_bus;
typedef struct sd_bus_message sd_bus_message;

namespace platform {

struct DBusMessageRelease {
    void operator()(sd_bus_message* message) const;
};
// A message of sd-bus, released with the object.
using DBusMessage = std::unique_ptr<sd_bus_message, DBusMessageRelease>;

// A few method calls to a system service on sd-bus, for the Qt-free code,
// all within one time budget: every step ends by the deadline set at
// construction, the connection's greeting included, so a bus or a service
// that takes the connection and never answers holds the caller no longer than
// the budget. One object serves one thread.
class DBusCall {
public:
    static constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

    explicit DBusCall(std::chrono::milliseconds budget);
    ~DBusCall();
    DBusCall(const DBusCall&) = delete;
    DBusCall& operator=(const DBusCall&) = delete;

    // Connects to the bus at address as a client; false (Failure says why)
    // when there is no bus there.
    bool Connect(const std::string& address);

    // Adds the arguments of a call; returns 0 or a negative errno value, as sd-bus does.
    using Append = std::function<int(sd_bus_message*)>;

    // Calls a method and returns its reply, positioned at its first argument;
    // null when the call failed: Failure says why, ErrorName gives the D-Bus
    // error of the answer (empty when there was no answer), TimedOut tells
    // that the budget ran out.
    DBusMessage Call(const std::string& destination, const std::string& path, const std::string& interface,
                     const std::string& member, const Append& append = {});

    // Properties.Get; the reply is positioned inside the variant, which must
    // hold contents (a type signature such as "s" or "aa{sv}").
    DBusMessage GetProperty(const std::string& destination, const std::string& path, const std::string& interface,
                            const std::string& name, const char* contents);
    bool GetString(const std::string& destination, const std::string& path, const std::string& interface,
                   const std::string& name, std::string& value);
    // Properties.Set with a variant of type contents that appendValue fills.
    bool SetProperty(const std::string& destination, const std::string& path, const std::string& interface,
                     const std::string& name, const char* contents, const Append& appendValue);
    bool SetString(const std::string& destination, const std::string& path, const std::string& interface,
                   const std::string& name, const std::string& value);

    const std::string& Failure() const { return failure_; }
    const std::string& ErrorName() const { return errorName_; }
    bool TimedOut() const { return timedOut_; }
    // The last call found no owner of its destination name (no such service).
    bool ServiceMissing() const;

    // Reads an array of object paths ("ao") from m into out; false when m holds none.
    static bool ReadObjectPaths(sd_bus_message* m, std::vector<std::string>& out);

private:
    DBusMessage Send(sd_bus_message* call);
    void Fail(const std::string& text);

    sd_bus* bus_ = nullptr;
    std::chrono::milliseconds budget_;
    uint64_t deadlineUsec_ = 0;
    std::string failure_;
    std::string errorName_;
    bool timedOut_ = false;
};

}  // namespace platform
