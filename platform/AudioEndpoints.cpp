/*
 * Follows the default audio output and its volume through one of three AudioEndpoints
 * implementations chosen by Create: the simulator's endpoints socket, the active session user's
 * PulseAudio server when built with libpulse, or one that refuses every call. The caller opens
 * with a Listener, attaches the default output whose volume changes are to be reported, then calls
 * Pump to let events arrive. Listener callbacks run on the thread calling Pump, and for PulseAudio
 * also while AttachDefault waits. Close, also called by Open and by the destructors, drops the
 * connection and the attached output.
 */
#include "platform/AudioEndpoints.h"

#include "platform/Environment.h"
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"
#include "platform/SessionUser.h"
#include "platform/SystemError.h"
#include "platform/ThreadIdentity.h"

#include <json/json.h>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(NORVANE_HAVE_PULSE)
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/subscribe.h>
#include <pulse/volume.h>
#endif

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, so poll and the PulseAudio loop never get a negative, unbounded wait; e.g. a
// deadline 1500 ms ahead gives 1500, one already passed gives 0.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// ---- the simulated machine's endpoints socket ----------------------------------

class SimAudioEndpoints : public AudioEndpoints {
public:
    ~SimAudioEndpoints() override { Close(); }

    uint32_t Open(Listener listener) override
    {
        // A reopened object starts with no buffered bytes and no attached output.
        Close();
        listener_ = std::move(listener);
        if (int err = LocalSocket::Connect(Path(), kTimeoutMs, subscription_); err != 0) {
            return SystemError::SetLastFromErrno(err);
        }
        Json::Value request;
        request["op"] = "subscribe";
        Json::Value answer;
        // The subscription connection is kept for pushed events only; queries use fresh
        // connections, so their answers never mix with events.
        if (!Exchange(subscription_, request, answer) || !answer.get("subscribed", false).asBool()) {
            subscription_.Close();
            return SystemError::kNotReady;
        }
        return 0;
    }

    uint32_t AttachDefault(Output& out) override
    {
        LocalSocket query;
        if (int err = LocalSocket::Connect(Path(), kTimeoutMs, query); err != 0) {
            return SystemError::SetLastFromErrno(err);
        }
        Json::Value request;
        request["op"] = "default";
        Json::Value answer;
        if (!Exchange(query, request, answer)) {
            return SystemError::kNotReady;
        }
        // No id or an empty one means there is no default output; attached_ is cleared, so volume
        // events are ignored until a later attach succeeds.
        if (!answer["id"].isString() || answer["id"].asString().empty()) {
            attached_.clear();
            return SystemError::kNotFound;
        }
        out = OutputOf(answer);
        attached_ = out.id;
        return 0;
    }

    bool Pump(int ms) override
    {
        if (!subscription_.IsOpen()) {
            return false;
        }
        // Waits up to ms in total over several polls; the do-while still checks once without
        // blocking when ms is 0.
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        do {
            pollfd p {subscription_.Fd(), POLLIN, 0};
            const int rc = poll(&p, 1, RemainingMs(deadline));
            // EINTR loops back with the time that remains.
            if (rc < 0 && errno != EINTR) {
                return false;
            }
            if (rc > 0) {
                char buf[4096];
                // MSG_DONTWAIT keeps a wake without data from blocking past the deadline; n == 0
                // means the peer closed.
                const ssize_t n = recv(subscription_.Fd(), buf, sizeof(buf), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    subscription_.Close();
                    return false;
                }
                if (n > 0) {
                    pending_.append(buf, static_cast<size_t>(n));
                    Deliver();
                }
                // Deliver leaves only an unterminated tail, so more than 64 KiB here is a line
                // without end; the subscription is closed rather than growing without bound.
                if (pending_.size() > 64 * 1024) {
                    subscription_.Close();
                    return false;
                }
            }
        } while (Clock::now() < deadline);
        // True means the subscription is still open, whether or not anything arrived.
        return true;
    }

    void Close() override
    {
        subscription_.Close();
        pending_.clear();
        attached_.clear();
    }

private:
    static std::string Path() { return MachinePaths::RuntimeDir() + "/audio/endpoints.sock"; }

    // Missing or mistyped fields fall back to volume 0.0 and mute false.
    static Output OutputOf(const Json::Value& d)
    {
        Output out;
        out.id = d["id"].asString();
        out.volume = d["volume"].isNumeric() ? d["volume"].asDouble() : 0.0;
        out.mute = d["mute"].isBool() && d["mute"].asBool();
        return out;
    }

    // Only a JSON object counts; a line holding a bare number or an array is rejected.
    static bool Parse(const std::string& text, Json::Value& out)
    {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errs;
        return reader->parse(text.data(), text.data() + text.size(), &out, &errs) && out.isObject();
    }

    static bool Exchange(const LocalSocket& connection, const Json::Value& request, Json::Value& answer)
    {
        Json::StreamWriterBuilder writer;
        // Without indentation the request is exactly one line, which the newline then ends.
        writer["indentation"] = "";
        const std::string line = Json::writeString(writer, request) + "\n";
        // One deadline covers the write and the whole read of the answer.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        if (connection.WriteAll(line.data(), line.size(), deadline) != 0) {
            return false;
        }
        std::string text;
        char c = 0;
        // One byte at a time, so nothing after the answer's newline is consumed; reading stops at
        // 64 KiB, at a read failure or at the newline, and only a line ended by '\n' is parsed.
        while (text.size() < 64 * 1024 && connection.ReadExact(&c, 1, deadline) == 0 && c != '\n') {
            text.push_back(c);
        }
        return c == '\n' && Parse(text, answer);
    }

    void Deliver()
    {
        size_t nl = 0;
        // Consumes each complete line and leaves a partial one in pending_; lines that do not
        // parse are skipped.
        while ((nl = pending_.find('\n')) != std::string::npos) {
            const std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            Json::Value event;
            if (!Parse(line, event)) {
                continue;
            }
            const std::string kind = event.get("event", "").asString();
            // Volume events count only for the attached output; e.g. with attached_ "spk" an event
            // for "hdmi" is dropped, and none pass while nothing is attached.
            if (kind == "volume" && event["id"].asString() == attached_ && !attached_.empty() &&
                listener_.volumeChanged) {
                listener_.volumeChanged(OutputOf(event));
            } else if (kind == "default" && listener_.defaultChanged) {
                listener_.defaultChanged(event["id"].asString());
            }
        }
    }

    Listener listener_;
    LocalSocket subscription_;
    std::string pending_;
    std::string attached_;
};

// ---- the console user's PulseAudio server ---------------------------------------

#if defined(NORVANE_HAVE_PULSE)

class PulseAudioEndpoints : public AudioEndpoints {
public:
    ~PulseAudioEndpoints() override { Close(); }

    uint32_t Open(Listener listener) override
    {
        Close();
        listener_ = std::move(listener);
        // With no active session user there is no server to reach.
        const std::optional<SessionUser> user = SessionUser::FindActive();
        if (!user) {
            return SystemError::kNotFound;
        }
        // A privileged caller speaks to the user's server as that user, as the server expects.
        if (geteuid() == 0 && user->uid != 0) {
            if (const uint32_t err = identity_.Become(user->uid, user->gid, user->groups); err != 0) {
                return err;
            }
        }
        // The user's native socket under /run/user/<uid>, e.g. uid 1000 gives
        // "/run/user/1000/pulse/native", passed through MachinePaths::Resolve.
        const std::string server =
            "unix:" + MachinePaths::Resolve("/run/user/" + std::to_string(user->uid) + "/pulse/native");
        loop_ = pa_mainloop_new();
        // The context is made only when the loop was; either one failing is reported as
        // kNotEnoughMemory.
        context_ = loop_ != nullptr ? pa_context_new(pa_mainloop_get_api(loop_), "NorvaneSettings") : nullptr;
        if (context_ == nullptr) {
            Close();
            return SystemError::kNotEnoughMemory;
        }
        // PulseAudio takes the user's cookie from a client of another account; PipeWire needs none.
        const std::string cookie = user->home + "/.config/pulse/cookie";
        struct stat st {};
        // The cookie is loaded only when the file exists; its absence is no error.
        if (!user->home.empty() && stat(cookie.c_str(), &st) == 0) {
            pa_context_load_cookie_from_file(context_, cookie.c_str());
        }
        // The callback gets this as its data, so the object must outlive the context; Close clears
        // it before the context goes.
        pa_context_set_subscribe_callback(context_, &PulseAudioEndpoints::OnEvent, this);
        // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from starting a server when none runs.
        if (pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            Close();
            return SystemError::kDeviceNotConnected;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        // Connecting is asynchronous; the loop runs until the context is ready, fails, or
        // kTimeoutMs passes.
        if (!RunUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, deadline)) {
            Close();
            return SystemError::kDeviceNotConnected;
        }
        // Sink events report the attached output's volume and server events the default output.
        // The operation is unreferenced at once; its completion is not awaited.
        pa_operation* op = pa_context_subscribe(
            context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr);
        if (op == nullptr) {
            Close();
            return SystemError::kGenFailure;
        }
        pa_operation_unref(op);
        return 0;
    }

    uint32_t AttachDefault(Output& out) override
    {
        if (context_ == nullptr) {
            return SystemError::kDeviceNotConnected;
        }
        // One deadline covers both queries.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        // query lives on the stack; its callbacks write into it only while Await runs the loop.
        Query query;
        query.self = this;
        pa_operation* op = pa_context_get_server_info(context_, &PulseAudioEndpoints::OnServerQuery, &query);
        if (!Await(op, deadline)) {
            return SystemError::kTimeout;
        }
        // Remembered so OnServerChanged reports only a later change of the default.
        defaultName_ = query.defaultName;
        if (query.defaultName.empty()) {
            attachedIndex_ = PA_INVALID_INDEX;
            return SystemError::kNotFound;
        }
        op = pa_context_get_sink_info_by_name(context_, query.defaultName.c_str(), &PulseAudioEndpoints::OnSinkQuery,
                                              &query);
        if (!Await(op, deadline)) {
            return SystemError::kTimeout;
        }
        if (!query.found) {
            attachedIndex_ = PA_INVALID_INDEX;
            return SystemError::kNotFound;
        }
        // attachedIndex_ is what OnEvent and OnSinkChanged compare against to pick this sink's
        // changes.
        attachedIndex_ = query.index;
        out = query.output;
        return 0;
    }

    bool Pump(int ms) override
    {
        if (context_ == nullptr) {
            return false;
        }
        // done never turns true, so the loop runs for the full ms, dispatching events, unless the
        // connection fails; the result then reports whether the context is still usable.
        RunUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(ms));
        return Alive();
    }

    void Close() override
    {
        if (context_ != nullptr) {
            // The callback is cleared before disconnect and unref, so no event reaches this object
            // afterwards; the loop is freed only after the context that uses it.
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_ != nullptr) {
            pa_mainloop_free(loop_);
            loop_ = nullptr;
        }
        attachedIndex_ = PA_INVALID_INDEX;
        defaultName_.clear();
        identity_.Revert();
    }

private:
    // Filled by OnServerQuery and OnSinkQuery during AttachDefault and read once their operations
    // end.
    struct Query {
        PulseAudioEndpoints* self = nullptr;
        std::string defaultName;
        bool found = false;
        uint32_t index = PA_INVALID_INDEX;
        Output output;
    };

    bool Alive() const
    {
        // Any state but failed or terminated counts as alive, still connecting included.
        const pa_context_state_t state = pa_context_get_state(context_);
        return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
    }

    // Runs the main loop on this thread until done() or the deadline, or the connection fails.
    template <typename Done>
    bool RunUntil(Done done, Clock::time_point deadline)
    {
        while (!done()) {
            if (!Alive()) {
                return false;
            }
            const int left = RemainingMs(deadline);
            if (left == 0) {
                return false;
            }
            // prepare takes microseconds, so the milliseconds left are multiplied by 1000; e.g.
            // 1500 ms gives 1500000. poll then waits at most that long and dispatch runs the
            // callbacks.
            if (pa_mainloop_prepare(loop_, left * 1000) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0) {
                return false;
            }
        }
        return true;
    }

    bool Await(pa_operation* op, Clock::time_point deadline)
    {
        if (op == nullptr) {
            return false;
        }
        // Done once the operation is no longer running.
        const bool done = RunUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
        if (!done) {
            // Cancelled on timeout, so its callback cannot write later into a Query that is gone.
            pa_operation_cancel(op);
        }
        pa_operation_unref(op);
        return done;
    }

    static Output OutputOf(const pa_sink_info* info)
    {
        Output out;
        out.id = info->name != nullptr ? info->name : "";
        out.mute = info->mute != 0;
        // Every channel at PA_VOLUME_MUTED is silence: exactly 0.0.
        out.volume = pa_cvolume_is_muted(&info->volume) ? 0.0
                                                        : static_cast<double>(pa_cvolume_max(&info->volume)) /
                                                              static_cast<double>(PA_VOLUME_NORM);
        return out;
    }

    static void OnServerQuery(pa_context*, const pa_server_info* info, void* data)
    {
        auto* query = static_cast<Query*>(data);
        query->defaultName = info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
    }

    static void OnSinkQuery(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        auto* query = static_cast<Query*>(data);
        // The sink callback is called once more with eol set at the end of the list; only a real
        // entry counts.
        if (eol == 0 && info != nullptr) {
            query->found = true;
            query->index = info->index;
            query->output = OutputOf(info);
        }
    }

    static void OnSinkChanged(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        auto* self = static_cast<PulseAudioEndpoints*>(data);
        // Reports only the attached sink, checked again because the attachment may have changed
        // since the event.
        if (eol == 0 && info != nullptr && info->index == self->attachedIndex_ && self->listener_.volumeChanged) {
            self->listener_.volumeChanged(OutputOf(info));
        }
    }

    static void OnServerChanged(pa_context*, const pa_server_info* info, void* data)
    {
        auto* self = static_cast<PulseAudioEndpoints*>(data);
        const std::string name = info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
        // Reports only a real change against the name that AttachDefault or an earlier event
        // stored.
        if (name != self->defaultName_) {
            self->defaultName_ = name;
            if (self->listener_.defaultChanged) {
                self->listener_.defaultChanged(name);
            }
        }
    }

    // Runs inside loop dispatch; the event carries only a type and an index, so it starts a query
    // whose callback does the work.
    static void OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* data)
    {
        auto* self = static_cast<PulseAudioEndpoints*>(data);
        const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        pa_operation* op = nullptr;
        // Only change events of the attached sink; other sinks and new or removed ones are
        // ignored.
        if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_CHANGE &&
            index == self->attachedIndex_) {
            op = pa_context_get_sink_info_by_index(context, index, &PulseAudioEndpoints::OnSinkChanged, self);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            op = pa_context_get_server_info(context, &PulseAudioEndpoints::OnServerChanged, self);
        }
        if (op != nullptr) {
            // Unreferenced at once; the context keeps the operation until its callback has run.
            pa_operation_unref(op);
        }
    }

    Listener listener_;
    ThreadIdentity identity_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    uint32_t attachedIndex_ = PA_INVALID_INDEX;
    std::string defaultName_;
};

#endif

// Without libpulse an installed machine has no endpoints to follow.
class NoAudioEndpoints : public AudioEndpoints {
public:
    // Every call is refused, and Pump returns false so the caller knows there is nothing to
    // follow.
    uint32_t Open(Listener) override { return SystemError::kNotSupported; }
    uint32_t AttachDefault(Output&) override { return SystemError::kNotSupported; }
    bool Pump(int) override { return false; }
    void Close() override {}
};

}  // namespace

bool AudioEndpoints::UsesSoundServer()
{
    // True on an installed machine, or with test hooks on and the audio backend variable set to
    // "system"; otherwise the simulator's socket is used.
    return MachinePaths::IsSystemRoot() ||
           (Environment::TestHooksEnabled() && Environment::Get(Environment::kAudioBackend).value_or("") == "system");
}

std::unique_ptr<AudioEndpoints> AudioEndpoints::Create()
{
    // The simulator's socket unless the sound server is used; then PulseAudio when built with
    // libpulse, else the object that refuses every call.
    if (!UsesSoundServer()) {
        return std::make_unique<SimAudioEndpoints>();
    }
#if defined(NORVANE_HAVE_PULSE)
    return std::make_unique<PulseAudioEndpoints>();
#else
    return std::make_unique<NoAudioEndpoints>();
#endif
}

}  // namespace platform
