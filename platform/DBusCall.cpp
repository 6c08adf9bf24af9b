/*
 * Makes blocking D-Bus method calls on an sd-bus client connection, all sharing one deadline fixed
 * at construction. Connect opens the connection without waiting for it. Call builds a method call
 * and lets the caller's Append add the arguments. Send then sends it asynchronously and drives
 * sd_bus_process and sd_bus_wait until the reply callback fills the reply or the deadline passes.
 * GetProperty and SetProperty wrap Properties.Get and Set around a variant, and GetString and
 * SetString narrow them to strings. Connect and Call clear the failure state first; each failing
 * step then records its reason there.
 */
#include "platform/DBusCall.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <systemd/sd-bus.h>

namespace platform {

namespace {

// Monotonic time in microseconds, the unit of sd-bus timeouts and of deadlineUsec_; 2 s plus
// 500000 ns gives 2000500.
uint64_t NowUsec()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// sd-bus reports failures as negative errno values, so the sign is flipped before strerror.
std::string ErrnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

// Lets SlotPtr drop the reference to a pending call's slot on every path out of Send.
struct SlotRelease {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotRelease>;

}  // namespace

void DBusMessageRelease::operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }

// The deadline is set once, here: Connect and every Call draw on the same budget. With 500 ms the
// deadline is now plus 500000 µs, and a second call gets only what the first one left.
DBusCall::DBusCall(std::chrono::milliseconds budget)
    : budget_(budget), deadlineUsec_(NowUsec() + static_cast<uint64_t>(budget.count()) * 1000u)
{
}

DBusCall::~DBusCall()
{
    if (bus_ != nullptr) {
        sd_bus_close_unref(bus_);
    }
}

void DBusCall::Fail(const std::string& text)
{
    failure_ = text;
}

// Appends to out without clearing it. enter_container returns 0 when the next argument is not an
// "ao", which gives false. The loop ends when read_basic returns 0 at the array's end, and exiting
// the container moves m past the array.
bool DBusCall::ReadObjectPaths(sd_bus_message* m, std::vector<std::string>& out)
{
    if (sd_bus_message_enter_container(m, 'a', "o") <= 0) {
        return false;
    }
    const char* path = nullptr;
    while (sd_bus_message_read_basic(m, 'o', &path) > 0) {
        out.emplace_back(path);
    }
    return sd_bus_message_exit_container(m) >= 0;
}

// Both names mean no process owns the destination. errorName_ holds the error reply of the last
// Call only, so this describes that call alone.
bool DBusCall::ServiceMissing() const
{
    return errorName_ == SD_BUS_ERROR_SERVICE_UNKNOWN || errorName_ == SD_BUS_ERROR_NAME_HAS_NO_OWNER;
}

// Only a fully started connection reaches bus_. If any step fails, the half-made bus is released
// and bus_ keeps its earlier value.
bool DBusCall::Connect(const std::string& address)
{
    failure_.clear();
    errorName_.clear();
    timedOut_ = false;
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) {
        r = sd_bus_set_address(bus, address.c_str());
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(bus, 1);
    }
    if (r >= 0) {
        // The greeting is sent now and answered while the first call waits, within the budget.
        r = sd_bus_start(bus);
    }
    if (r < 0) {
        if (bus != nullptr) {
            sd_bus_close_unref(bus);
        }
        Fail(ErrnoText(r));
        return false;
    }
    bus_ = bus;
    return true;
}

// Sends without blocking, then drives the connection itself until onReply fires or deadlineUsec_
// passes. The reply may be an error reply, which is turned into a failure at the end.
DBusMessage DBusCall::Send(sd_bus_message* call)
{
    DBusMessage reply;
    // The callback takes its own reference because sd-bus drops its reference to m once the
    // callback returns. Filling reply is what ends the loop below.
    auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        static_cast<DBusMessage*>(userdata)->reset(sd_bus_message_ref(m));
        return 1;
    };
    const uint64_t now = NowUsec();
    // If earlier steps used up the budget, the call is not sent at all.
    if (now >= deadlineUsec_) {
        timedOut_ = true;
        Fail("no answer within " + std::to_string(budget_.count()) + " ms");
        return nullptr;
    }
    sd_bus_slot* rawSlot = nullptr;
    // sd-bus gets the remaining budget as its timeout, so it also gives up by the deadline.
    int r = sd_bus_call_async(bus_, &rawSlot, call, onReply, &reply, deadlineUsec_ - now);
    // slot is declared after reply, so it is destroyed first. On an early return, dropping it
    // releases the pending call, so onReply cannot write into reply after this frame is gone.
    SlotPtr slot(rawSlot);
    if (r < 0) {
        Fail("cannot send to the bus: " + ErrnoText(r));
        return nullptr;
    }
    while (!reply) {
        r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            Fail("the bus connection failed: " + ErrnoText(r));
            return nullptr;
        }
        if (reply) {
            break;
        }
        const uint64_t t = NowUsec();
        if (t >= deadlineUsec_) {
            timedOut_ = true;
            Fail("no answer within " + std::to_string(budget_.count()) + " ms");
            return nullptr;
        }
        // A positive result means sd-bus did work and may have more queued, so it processes again
        // before sleeping.
        if (r > 0) {
            continue;
        }
        // Sleeps no longer than the remaining budget; an interrupted wait just goes round the loop
        // again.
        r = sd_bus_wait(bus_, deadlineUsec_ - t);
        if (r < 0 && r != -EINTR) {
            Fail("waiting on the bus failed: " + ErrnoText(r));
            return nullptr;
        }
    }
    // An error reply also ends the loop. Its name goes to errorName_, and the two timeout-type
    // names also set timedOut_.
    const sd_bus_error* error = sd_bus_message_get_error(reply.get());
    if (error != nullptr && sd_bus_error_is_set(error)) {
        errorName_ = error->name;
        timedOut_ = sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT) ||
                    sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY);
        Fail(errorName_ + (error->message != nullptr ? std::string(": ") + error->message : std::string()));
        return nullptr;
    }
    return reply;
}

// Clearing first makes Failure, ErrorName and TimedOut describe this call only.
DBusMessage DBusCall::Call(const std::string& destination, const std::string& path, const std::string& interface,
                           const std::string& member, const Append& append)
{
    failure_.clear();
    errorName_.clear();
    timedOut_ = false;
    if (bus_ == nullptr) {
        Fail("not connected");
        return nullptr;
    }
    sd_bus_message* rawCall = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &rawCall, destination.c_str(), path.c_str(), interface.c_str(),
                                           member.c_str());
    DBusMessage call(rawCall);
    // An empty append adds no arguments. A negative result from append fails the call just as a
    // failure to create it does.
    if (r >= 0 && append) {
        r = append(call.get());
    }
    if (r < 0) {
        Fail("cannot make the call " + member + ": " + ErrnoText(r));
        return nullptr;
    }
    return Send(call.get());
}

DBusMessage DBusCall::GetProperty(const std::string& destination, const std::string& path,
                                  const std::string& interface, const std::string& name, const char* contents)
{
    DBusMessage reply = Call(destination, path, kPropertiesInterface, "Get", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", interface.c_str(), name.c_str());
    });
    // The variant is entered only on a good reply, which leaves the reply at the value for the
    // caller to read. A value of another type fails the call even though the service answered.
    if (reply && sd_bus_message_enter_container(reply.get(), 'v', contents) <= 0) {
        Fail("the property " + name + " is not of type " + contents);
        return nullptr;
    }
    return reply;
}

bool DBusCall::GetString(const std::string& destination, const std::string& path, const std::string& interface,
                         const std::string& name, std::string& value)
{
    DBusMessage reply = GetProperty(destination, path, interface, name, "s");
    const char* text = nullptr;
    if (!reply || sd_bus_message_read_basic(reply.get(), 's', &text) <= 0 || text == nullptr) {
        // Keeps the more specific reason already set by Call or GetProperty; only a string read
        // that fails on its own gets this text.
        if (failure_.empty()) {
            Fail("the property " + name + " cannot be read");
        }
        return false;
    }
    value = text;
    return true;
}

bool DBusCall::SetProperty(const std::string& destination, const std::string& path, const std::string& interface,
                           const std::string& name, const char* contents, const Append& appendValue)
{
    // Set takes the interface, the name and a variant of type contents. appendValue must fill the
    // variant with exactly that type before it is closed. The first negative result skips the
    // remaining steps and fails the call. Any non-error reply counts as success.
    return Call(destination, path, kPropertiesInterface, "Set", [&](sd_bus_message* m) {
               int r = sd_bus_message_append(m, "ss", interface.c_str(), name.c_str());
               if (r >= 0) {
                   r = sd_bus_message_open_container(m, 'v', contents);
               }
               if (r >= 0) {
                   r = appendValue(m);
               }
               if (r >= 0) {
                   r = sd_bus_message_close_container(m);
               }
               return r;
           }) != nullptr;
}

bool DBusCall::SetString(const std::string& destination, const std::string& path, const std::string& interface,
                         const std::string& name, const std::string& value)
{
    return SetProperty(destination, path, interface, name, "s",
                       [&](sd_bus_message* m) { return sd_bus_message_append_basic(m, 's', value.c_str()); });
}

}  // namespace platform
