/*
 * Picks and runs the colour library for a name: Load chooses between the simulated machine's
 * socket and the X11 RandR implementation, using a test override held behind a mutex. A socket
 * call sends one compact JSON request line on a fresh connection and reads back one JSON answer
 * line. It turns every transport or parse failure into a Missing answer. The RandR call answers
 * the vendor probes from the graphics cards, opens a display for that call only, and writes
 * per-mode and per-tone gamma ramps to each active CRTC that has a gamma ramp.
 */
#include "platform/ColorLibrary.h"
#include "platform/X11UserDisplay.h"

#include "platform/Environment.h"
#include "platform/GraphicsVendor.h"
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"
#include "platform/SessionUser.h"
#include "platform/ThreadIdentity.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

#if defined(NORVANE_HAVE_COLOR_X11)
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#endif

namespace platform {

namespace {

// A default Answer has kind Missing; callers read that as an absent library or export, and every
// failed socket exchange returns it.
ColorLibrary::Answer Missing() { return ColorLibrary::Answer(); }

ColorLibrary::Answer Result(int64_t result, std::vector<int64_t> out = {})
{
    ColorLibrary::Answer a;
    a.kind = ColorLibrary::Answer::Kind::Result;
    a.result = result;
    a.out = std::move(out);
    return a;
}

// Written by UseInstalledForTesting and read by Load, both under the mutex, so a test can switch
// Load while other threads call it.
struct InstalledOverride {
    std::mutex mutex;
    bool installed = false;
    std::string display;
};

InstalledOverride& Override()
{
    // Allocated once and never deleted, so it stays usable even from code that runs during static
    // destruction.
    static auto* value = new InstalledOverride();
    return *value;
}

}  // namespace

void ColorLibrary::UseInstalledForTesting(bool installed, const std::string& display)
{
    std::lock_guard<std::mutex> lock(Override().mutex);
    Override().installed = installed;
    Override().display = display;
}

std::unique_ptr<ColorLibrary> ColorLibrary::Load(const std::string& name)
{
    // The look-up-table library exists only under a private root with no test override; otherwise
    // there is none and the result is nullptr.
    if (name == "ChromaTuneCore") {
        // The panel library of the 3D look-up table exists only on the simulated machine.
        std::lock_guard<std::mutex> lock(Override().mutex);
        if (Override().installed || MachinePaths::IsSystemRoot()) {
            return nullptr;
        }
        return std::make_unique<SocketColorLibrary>(name);
    }
    // Any other name must map to a known graphics vendor. The override is checked before
    // IsSystemRoot, so a test under a private root still gets the RandR library with its chosen
    // display.
    if (GraphicsVendor::OfLibrary(name) == 0) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(Override().mutex);
        if (Override().installed) {
            return std::make_unique<XrandrColorLibrary>(name, Override().display);
        }
    }
    if (MachinePaths::IsSystemRoot()) {
        return std::make_unique<XrandrColorLibrary>(name);
    }
    return std::make_unique<SocketColorLibrary>(name);
}

// ---- the simulated machine's libraries --------------------------------------

std::string SocketColorLibrary::SocketPath() { return MachinePaths::RuntimeDir() + "/panel/libraries.sock"; }

// The request is one line, for example
// {"library":"TintBridgeIntel","export":"SetColorMode","args":[3,2]}; an empty indentation keeps
// jsoncpp from adding line breaks, so the newline ends the message.
ColorLibrary::Answer SocketColorLibrary::Call(const std::string& exportName, const std::vector<int64_t>& args)
{
    Json::Value request;
    request["library"] = Name();
    request["export"] = exportName;
    request["args"] = Json::Value(Json::arrayValue);
    for (int64_t a : args) {
        request["args"].append(static_cast<Json::Int64>(a));
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string line = Json::writeString(writer, request) + "\n";

    // The connection is this call's own and closes with it on every path.
    LocalSocket connection;
    if (LocalSocket::Connect(SocketPath(), kTimeoutMs, connection) != 0) {
        return Missing();  // no simulated machine: as a library that does not load
    }
    // A single deadline bounds both the write and the whole read, so a slow peer cannot stretch
    // the call past kTimeoutMs after connecting.
    const auto deadline = LocalSocket::Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    if (connection.WriteAll(line.data(), line.size(), deadline) != 0) {
        return Missing();
    }
    std::string text;
    char c = 0;
    // Reads one byte at a time up to the first newline, stopping at 64 KiB, a read failure or the
    // deadline; the newline is not stored.
    while (text.size() < 64 * 1024 && connection.ReadExact(&c, 1, deadline) == 0 && c != '\n') {
        text.push_back(c);
    }
    Json::Value answer;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    // c is the newline only if the loop ended on one, so a truncated, capped or timed-out answer
    // is Missing, as is malformed or non-object JSON.
    if (c != '\n' || !reader->parse(text.data(), text.data() + text.size(), &answer, &errs) || !answer.isObject()) {
        return Missing();
    }
    const std::string kind = answer["answer"].asString();
    if (kind == "result") {
        std::vector<int64_t> out;
        for (const Json::Value& v : answer["out"]) {
            // Entries that are not integers become 0 instead of being dropped, so the positions in
            // out match the export's.
            out.push_back(v.isInt64() ? v.asInt64() : 0);
        }
        return Result(answer["result"].isInt64() ? answer["result"].asInt64() : 0, std::move(out));
    }
    if (kind == "error") {
        Answer a;
        a.kind = Answer::Kind::Error;
        // A missing or non-unsigned code falls back to the fixed code 0x80004005u.
        a.code = answer["code"].isUInt() ? answer["code"].asUInt() : 0x80004005u;
        return a;
    }
    return Missing();
}

// ---- our library over RandR ---------------------------------------------------

XrandrColorLibrary::XrandrColorLibrary(std::string name, std::string display)
    : ColorLibrary(std::move(name)), display_(std::move(display))
{
}

// Worked example: mode 4, tone 2, blue (channel 2), size 3 gives x = 0, 0.5, 1 with gamma 1.0,
// gain 0.75 and tone gain 1, so the ramp is 0, lround(0.375·65535)=24576,
// lround(0.75·65535)=49151.
std::vector<uint16_t> XrandrColorLibrary::Ramp(int mode, int tone, int channel, int size)
{
    // Per mode: an exponent and the gains of red, green and blue.
    struct Look {
        double gamma;
        double gain[3];
    };
    static const Look kLooks[7] = {
        {1.0, {1.0, 1.0, 1.0}},     // (automatic: as standard)
        {1.2, {1.0, 1.0, 1.0}},     // 1 dynamic: more contrast
        {1.0, {1.0, 1.0, 1.0}},     // 2 standard: the identity
        {0.9, {1.0, 0.98, 0.96}},   // 3 photo: lifted shadows, a little warmer
        {1.0, {1.0, 0.92, 0.75}},   // 4 reading: less blue
        {0.95, {0.97, 1.0, 0.97}},  // 5 natural
        {1.05, {0.98, 0.98, 0.98}}, // 6 pro
    };
    // A negative size yields an empty vector; an invalid channel yields size zeros rather than an
    // identity ramp.
    std::vector<uint16_t> out(static_cast<size_t>(std::max(size, 0)));
    if (size <= 0 || channel < 0 || channel > 2) {
        return out;
    }
    // Modes outside 0 to 6 are clamped to the nearest row, so Ramp never indexes past kLooks.
    const Look& look = kLooks[std::clamp(mode, 0, 6)];
    // Tone: 2 neutral; below it warmer (less blue), above it cooler (less red).
    const int t = std::clamp(tone, 0, 4) - 2;
    double toneGain = 1.0;
    if (t < 0 && channel == 2) {
        toneGain = 1.0 + 0.08 * t;
    } else if (t < 0 && channel == 1) {
        toneGain = 1.0 + 0.03 * t;
    } else if (t > 0 && channel == 0) {
        toneGain = 1.0 - 0.08 * t;
    } else if (t > 0 && channel == 1) {
        toneGain = 1.0 - 0.03 * t;
    }
    for (int i = 0; i < size; ++i) {
        // With a single entry x is 1.0, which avoids dividing by zero.
        const double x = size == 1 ? 1.0 : static_cast<double>(i) / (size - 1);
        const double v = std::pow(x, look.gamma) * look.gain[channel] * toneGain;
        // Clamping to [0,1] before scaling keeps gains or exponents from overflowing uint16_t.
        out[static_cast<size_t>(i)] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
    }
    return out;
}

#if defined(NORVANE_HAVE_COLOR_X11)

namespace {

// Installed while CRTCs are walked, so a failing RandR request is ignored instead of reaching
// Xlib's default handler, which ends the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The display of one call: opened in the constructor when it can be, closed by the destructor only then.
class DisplayOfCall {
public:
    // Order: the given name, then DISPLAY, then the active console user's display; if none is
    // found, dpy_ stays null.
    explicit DisplayOfCall(const std::string& given)
    {
        std::string name = given;
        if (name.empty()) {
            if (auto own = Environment::Get("DISPLAY"); own && !own->empty()) {
                name = *own;
            }
        }
        if (!name.empty()) {
            dpy_ = XOpenDisplay(name.c_str());
            return;
        }
        // A service has no display of its own: the console user's, opened as that user.
        const auto user = SessionUser::FindActive();
        if (!user || user->display.empty()) {
            return;
        }
        ThreadIdentity identity;
        // When running as root for a non-root user, the thread takes on that user's ids before
        // opening; if it cannot, no display is opened.
        if (geteuid() == 0 && user->uid != 0 && identity.Become(user->uid, user->gid, user->groups) != 0) {
            return;
        }
        // Past this point the process must be root or the console user; any other user gets no
        // display.
        if (geteuid() != 0 && geteuid() != user->uid) {
            return;
        }
        // An empty home passes an empty authority path instead of "/.Xauthority".
        dpy_ = X11UserDisplay::Open(user->display, user->home.empty() ? std::string() : user->home + "/.Xauthority");
    }
    ~DisplayOfCall()
    {
        if (dpy_ != nullptr) {
            XCloseDisplay(dpy_);
        }
    }
    DisplayOfCall(const DisplayOfCall&) = delete;
    DisplayOfCall& operator=(const DisplayOfCall&) = delete;
    Display* Get() const { return dpy_; }

private:
    Display* dpy_ = nullptr;
};

// Runs fn(crtc, gammaSize) on every active CRTC with a gamma ramp; the count of them.
template <typename Fn>
int ForEachActiveCrtc(Display* dpy, Fn fn)
{
    int base = 0;
    int errorBase = 0;
    // No display or no RandR counts as zero CRTCs, which callers report as not supported.
    if (dpy == nullptr || !XRRQueryExtension(dpy, &base, &errorBase)) {
        return 0;
    }
    // XSync runs before the old handler is restored, so errors from the requests above arrive
    // while they are still ignored.
    const XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    int count = 0;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    if (res != nullptr) {
        for (int i = 0; i < res->ncrtc; ++i) {
            XRRCrtcInfo* info = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
            // Only the mode is needed, so the info is freed at once; an inactive CRTC is not asked
            // for its gamma size.
            const bool active = info != nullptr && info->mode != None;
            if (info != nullptr) {
                XRRFreeCrtcInfo(info);
            }
            const int size = active ? XRRGetCrtcGammaSize(dpy, res->crtcs[i]) : 0;
            if (size > 0) {
                fn(res->crtcs[i], size);
                ++count;
            }
        }
        XRRFreeScreenResources(res);
    }
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return count;
}

}  // namespace

ColorLibrary::Answer XrandrColorLibrary::Call(const std::string& exportName, const std::vector<int64_t>& args)
{
    const uint16_t vendor = GraphicsVendor::OfLibrary(Name());
    // Only the probe for this library's own vendor answers; the other two are Missing, as though
    // the export did not exist.
    static const char* const kProbes[] = {"IsIntelGPU", "IsNvidiaGPU", "IsAMDGPU"};
    for (const char* probe : kProbes) {
        if (exportName == probe) {
            const bool own = (vendor == GraphicsVendor::kIntel && exportName == "IsIntelGPU") ||
                             (vendor == GraphicsVendor::kNvidia && exportName == "IsNvidiaGPU") ||
                             (vendor == GraphicsVendor::kAmd && exportName == "IsAMDGPU");
            return own ? Result(GraphicsVendor::Has(vendor) ? 1 : 0) : Missing();
        }
    }
    if (exportName == "IsColortoneSupport") {
        DisplayOfCall display(display_);
        return Result(ForEachActiveCrtc(display.Get(), [](RRCrtc, int) {}) > 0 ? 1 : 0);
    }
    if (exportName == "IsColorModeSupportArray") {
        // Args are (mode, value) pairs followed by the pair count, for example [1,0,3,0,2]: count
        // 2 and 2·2+1 = 5 entries. Any other shape is an invalid-argument error.
        if (args.empty() || args.back() < 0 || static_cast<size_t>(args.back()) * 2 + 1 != args.size()) {
            Answer a;
            a.kind = Answer::Kind::Error;
            a.code = 0x80070057u;  // invalid argument
            return a;
        }
        DisplayOfCall display(display_);
        const bool usable = ForEachActiveCrtc(display.Get(), [](RRCrtc, int) {}) > 0;
        std::vector<int64_t> out;
        int64_t supported = 0;
        // The answer keeps each requested mode with 1 or 0, ignores the second value of each input
        // pair, and returns how many modes were marked 1.
        for (size_t i = 0; i + 1 < args.size(); i += 2) {
            const bool yes = usable && IsPanelMode(args[i]);
            out.push_back(args[i]);
            out.push_back(yes ? 1 : 0);
            supported += yes ? 1 : 0;
        }
        return Result(supported, std::move(out));
    }
    if (exportName == "SetColorMode") {
        // A bad mode or tone is a plain 0 result, not an error, and touches no display.
        if (args.size() < 2 || !IsPanelMode(args[0]) || args[1] < 0 || args[1] > 4) {
            return Result(0);
        }
        const int mode = static_cast<int>(args[0]);
        const int tone = static_cast<int>(args[1]);
        DisplayOfCall display(display_);
        Display* dpy = display.Get();
        // Each CRTC gets a gamma of its own size filled per channel from Ramp; if allocation
        // fails, that CRTC keeps its current ramp.
        const int set = ForEachActiveCrtc(dpy, [&](RRCrtc crtc, int size) {
            XRRCrtcGamma* gamma = XRRAllocGamma(size);
            if (gamma == nullptr) {
                return;
            }
            unsigned short* channels[3] = {gamma->red, gamma->green, gamma->blue};
            for (int c = 0; c < 3; ++c) {
                const std::vector<uint16_t> ramp = Ramp(mode, tone, c, size);
                std::copy(ramp.begin(), ramp.end(), channels[c]);
            }
            XRRSetCrtcGamma(dpy, crtc, gamma);
            XRRFreeGamma(gamma);
        });
        return Result(set > 0 ? 1 : 0);
    }
    return Missing();
}

#else

// Without X11 only the own-vendor probe answers; every panel export is Missing.
ColorLibrary::Answer XrandrColorLibrary::Call(const std::string& exportName, const std::vector<int64_t>& /*args*/)
{
    const uint16_t vendor = GraphicsVendor::OfLibrary(Name());
    if ((vendor == GraphicsVendor::kIntel && exportName == "IsIntelGPU") ||
        (vendor == GraphicsVendor::kNvidia && exportName == "IsNvidiaGPU") ||
        (vendor == GraphicsVendor::kAmd && exportName == "IsAMDGPU")) {
        return Result(GraphicsVendor::Has(vendor) ? 1 : 0);
    }
    return Missing();  // built without X11: no panel exports
}

#endif

}  // namespace platform
