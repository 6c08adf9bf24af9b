#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct sd_bus sd_bus;
typedef struct sd_bus_message sd_bus_message;
typedef struct sd_bus_slot sd_bus_slot;

namespace platform {

// One signal as the handler sees it: where it came from and its arguments,
// read in order.
class DBusSignal {
public:
    explicit DBusSignal(sd_bus_message* message) : message_(message) {}

    std::string Path() const;
    std::string Interface() const;
    std::string Member() const;
    // The next argument; false when it is of another type or there is none.
    bool ReadBool(bool& value);
    bool ReadString(std::string& value);
    bool ReadUInt32(uint32_t& value);
    // The message itself, for arguments of other types (read with sd-bus during the handler).
    sd_bus_message* Message() const { return message_; }

private:
    sd_bus_message* message_;
};

// A client of a D-Bus bus on sd-bus, for the Qt-free code: connects with a
// bounded wait (a bus that takes the connection but never answers costs at
// most the timeout), subscribes to signals, and delivers them on a thread of
// its own. Subscribe before Start; handlers run one at a time on the thread
// that processes the bus (Start's thread; during Subscribe, the caller's).
class DBusClient {
public:
    // A signal to subscribe to; an empty field matches anything.
    struct Match {
        std::string sender;
        std::string path;
        std::string interface;
        std::string member;
    };
    using Handler = std::function<void(DBusSignal&)>;

    DBusClient();
    ~DBusClient();
    DBusClient(const DBusClient&) = delete;
    DBusClient& operator=(const DBusClient&) = delete;

    // The system bus: DBUS_SYSTEM_BUS_ADDRESS, or the standard socket when unset.
    static std::string SystemBusAddress();

    // Connects to the bus at address and waits for its greeting; false (and the
    // reason in Failure) when there is no bus or it did not answer in time.
    bool Connect(const std::string& address, std::chrono::milliseconds timeout);
    // Asks the bus for the signals of match and waits for its answer; false
    // when the bus refused or did not answer in time.
    bool Subscribe(const Match& match, Handler handler, std::chrono::milliseconds timeout);
    // Delivers the subscribed signals on a thread of its own until Stop, or
    // until the bus goes away: then onLost gets the reason, on that thread.
    void Start(std::function<void(const std::string&)> onLost = {});
    void Stop();

    bool Connected() const { return bus_ != nullptr; }
    const std::string& Failure() const { return failure_; }

private:
    struct Subscription {
        DBusClient* client = nullptr;
        Handler handler;
        sd_bus_slot* slot = nullptr;
        int installed = 0;  // 0 waiting, 1 done, negative errno refused
    };

    // Processes the bus until done() holds or the deadline passes.
    bool ProcessUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    void Run(const std::function<void(const std::string&)>& onLost);
    void Close();

    sd_bus* bus_ = nullptr;
    std::vector<std::unique_ptr<Subscription>> subscriptions_;
    std::string failure_;
    std::thread thread_;
    std::mutex mutex_;
    int wakeFd_ = -1;
};

}  // namespace platform
