/*
 * Holds a client connection to a D-Bus bus and delivers its signals to handlers. Connect and
 * Subscribe run on the caller's thread, each driving the bus through ProcessUntil until a
 * condition holds or a steady_clock deadline passes. Start then hands the connection to a
 * background thread running Run, which processes the bus until it fails or Stop writes to the
 * eventfd wakeFd_. Each Subscription lives on the heap, so its address stays valid as sd-bus
 * userdata while subscriptions_ grows. Close releases the match slots before the connection.
 */
#include "platform/DBusClient.h"

#include "platform/Environment.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace platform {

namespace {

// Used when the environment names no system bus.
constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";

std::string ErrnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

// An empty Match field becomes null, which sd-bus takes as matching any value.
const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

std::string OrEmpty(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

uint64_t NowUsec()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Milliseconds to wait for the bus: its own next timeout (absolute, on the
// monotonic clock), bounded by limitMs (-1: no limit).
int PollTimeout(sd_bus* bus, int limitMs)
{
    uint64_t until = UINT64_MAX;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) {
        return limitMs;
    }
    const uint64_t now = NowUsec();
    // Rounds up so poll does not wake before the bus's own timeout: 1500 µs left gives 2 ms, and a
    // timeout already past gives 0.
    const uint64_t ms = until <= now ? 0 : (until - now + 999) / 1000;
    if (limitMs >= 0 && ms > static_cast<uint64_t>(limitMs)) {
        return limitMs;
    }
    // Clamped because poll takes an int number of milliseconds.
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

std::string DBusSignal::Path() const { return OrEmpty(sd_bus_message_get_path(message_)); }

std::string DBusSignal::Interface() const { return OrEmpty(sd_bus_message_get_interface(message_)); }

std::string DBusSignal::Member() const { return OrEmpty(sd_bus_message_get_member(message_)); }

// Each Read consumes the next argument, so arguments must be read in order. sd-bus stores a 'b'
// argument as an int.
bool DBusSignal::ReadBool(bool& value)
{
    int b = 0;
    if (sd_bus_message_read_basic(message_, 'b', &b) <= 0) {
        return false;
    }
    value = b != 0;
    return true;
}

bool DBusSignal::ReadString(std::string& value)
{
    const char* s = nullptr;
    if (sd_bus_message_read_basic(message_, 's', &s) <= 0 || s == nullptr) {
        return false;
    }
    value = s;
    return true;
}

bool DBusSignal::ReadUInt32(uint32_t& value) { return sd_bus_message_read_basic(message_, 'u', &value) > 0; }

// The eventfd is how Stop wakes Run's poll; it is nonblocking so that Stop's drain can never
// block.
DBusClient::DBusClient() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DBusClient::~DBusClient()
{
    // Stop comes first so that the background thread is joined before the connection and
    // subscriptions it uses are freed.
    Stop();
    Close();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

std::string DBusClient::SystemBusAddress()
{
    // An empty value is treated the same as an unset one.
    std::string address = Environment::Get(Environment::kSystemBusAddress).value_or("");
    return address.empty() ? std::string(kDefaultSystemBus) : address;
}

void DBusClient::Close()
{
    // Slots are released before the Subscriptions are freed, because each slot carries its
    // Subscription as userdata.
    for (auto& subscription : subscriptions_) {
        sd_bus_slot_unref(subscription->slot);
        subscription->slot = nullptr;
    }
    subscriptions_.clear();
    if (bus_ != nullptr) {
        // Not flushed: a bus that stopped answering would hold the close up.
        sd_bus_close_unref(bus_);
        bus_ = nullptr;
    }
}

// Callbacks run inside sd_bus_process, so done is checked after each pass. On timeout it returns
// false without setting failure_, and callers recognise that case by failure_ still being empty.
bool DBusClient::ProcessUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            failure_ = "the bus connection failed: " + ErrnoText(r);
            return false;
        }
        if (done()) {
            return true;
        }
        if (r > 0) {
            continue;
        }
        // Truncated to whole milliseconds, so less than 1 ms left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // sd-bus returns a negative fd or events value once the connection is closed.
        pollfd p {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0};
        if (p.fd < 0 || p.events < 0) {
            failure_ = "the bus connection closed";
            return false;
        }
        if (poll(&p, 1, PollTimeout(bus_, static_cast<int>(left.count()))) < 0 && errno != EINTR) {
            failure_ = "waiting on the bus failed: " + ErrnoText(-errno);
            return false;
        }
    }
}

bool DBusClient::Connect(const std::string& address, std::chrono::milliseconds timeout)
{
    // Closing first means a reconnect also drops every earlier subscription.
    Close();
    failure_.clear();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int r = sd_bus_new(&bus_);
    if (r >= 0) {
        r = sd_bus_set_address(bus_, address.c_str());
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(bus_, 1);
    }
    if (r >= 0) {
        r = sd_bus_start(bus_);
    }
    if (r < 0) {
        failure_ = "no bus at " + address + ": " + ErrnoText(r);
        Close();
        return false;
    }
    // Authentication and the bus's greeting, within the time given.
    if (!ProcessUntil([this] { return sd_bus_is_ready(bus_) > 0; }, deadline)) {
        if (failure_.empty()) {
            failure_ = "the bus at " + address + " did not answer within " + std::to_string(timeout.count()) + " ms";
        }
        Close();
        return false;
    }
    return true;
}

bool DBusClient::Subscribe(const Match& match, Handler handler, std::chrono::milliseconds timeout)
{
    if (bus_ == nullptr) {
        failure_ = "not connected";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto subscription = std::make_unique<Subscription>();
    subscription->client = this;
    subscription->handler = std::move(handler);
    // The handler sees the message only for the length of this call. Returning 0 lets sd-bus go on
    // dispatching the message.
    auto onSignal = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* s = static_cast<Subscription*>(userdata);
        DBusSignal signal(m);
        s->handler(signal);
        return 0;
    };
    // Runs once, with the bus's answer to the match request. The callback gets only the
    // Subscription, so it reaches failure_ through client.
    auto onInstalled = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* s = static_cast<Subscription*>(userdata);
        const sd_bus_error* error = sd_bus_message_get_error(m);
        if (error != nullptr && sd_bus_error_is_set(error)) {
            s->client->failure_ = std::string("the bus refused the match: ") + error->name +
                                  (error->message != nullptr ? std::string(": ") + error->message : std::string());
            s->installed = -EPERM;
        } else {
            s->installed = 1;
        }
        return 0;
    };
    // raw stays valid after ownership moves into subscriptions_, because the Subscription itself
    // never moves.
    Subscription* raw = subscription.get();
    const int r = sd_bus_match_signal_async(bus_, &raw->slot, OrNull(match.sender), OrNull(match.path),
                                            OrNull(match.interface), OrNull(match.member), onSignal, onInstalled, raw);
    if (r < 0) {
        failure_ = "cannot subscribe to " + match.interface + "." + match.member + ": " + ErrnoText(r);
        return false;
    }
    // Stored before the wait and kept even after a refusal or timeout, because sd-bus may still
    // call back with raw until Close releases the slot.
    subscriptions_.push_back(std::move(subscription));
    if (!ProcessUntil([raw] { return raw->installed != 0; }, deadline)) {
        if (failure_.empty()) {
            failure_ = "the bus did not answer the match for " + match.interface + "." + match.member + " within " +
                       std::to_string(timeout.count()) + " ms";
        }
        return false;
    }
    // installed is either 1 or a negative errno value here.
    return raw->installed > 0;
}

// Does nothing when not connected or when a thread is already running; onLost is moved into the
// thread.
void DBusClient::Start(std::function<void(const std::string&)> onLost)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (bus_ == nullptr || thread_.joinable()) {
        return;
    }
    thread_ = std::thread([this, onLost = std::move(onLost)] { Run(onLost); });
}

// Follows the same process-then-wait cycle as ProcessUntil, but with no deadline and a second fd
// for Stop. On any bus failure it calls onLost once and returns; the thread stays joinable until
// Stop joins it.
void DBusClient::Run(const std::function<void(const std::string&)>& onLost)
{
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            if (onLost) {
                onLost("the bus connection failed: " + ErrnoText(r));
            }
            return;
        }
        if (r > 0) {
            continue;
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wakeFd_, POLLIN, 0}};
        if (fds[0].fd < 0 || fds[0].events < 0) {
            if (onLost) {
                onLost("the bus connection closed");
            }
            return;
        }
        // -1 means no limit of our own, so poll sleeps until bus activity, the bus's next timeout
        // or Stop.
        if (poll(fds, 2, PollTimeout(bus_, -1)) < 0 && errno != EINTR) {
            if (onLost) {
                onLost("waiting on the bus failed: " + ErrnoText(-errno));
            }
            return;
        }
        // Checked after each poll, so a wake-up from Stop ends the loop once the bus has been
        // processed.
        if (fds[1].revents != 0) {
            return;  // Stop
        }
    }
}

void DBusClient::Stop()
{
    // The lock serialises Stop with Start. Holding it across join is safe because Run never takes
    // mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
        return;
    }
    const uint64_t one = 1;
    // Writing to an eventfd adds an 8-byte value to its counter and makes it readable.
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof(one));
    thread_.join();
    uint64_t drained = 0;
    // Reading resets the counter to zero, so the thread of a later Start does not see this wake-up
    // and exit at once.
    [[maybe_unused]] const ssize_t m = read(wakeFd_, &drained, sizeof(drained));
}

}  // namespace platform
