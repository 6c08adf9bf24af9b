/*
 * Follows one touchpad on the X display through XInput 2 and writes whether its property kProperty
 * is on into the user's "Enabled" value under kStatusKey. Start opens its own display connection,
 * picks the touchpad, writes its state once and starts a thread that runs Run. Run picks the
 * touchpad again on each device hierarchy change, and writes the state again on each change of
 * that touchpad's property. Stop wakes the thread through an eventfd, joins it and closes the
 * connection; Start and the destructor both call it. The device name is guarded by a mutex, since
 * DeviceName can be called while the thread changes it.
 */
#include "notify/tray/TouchpadSwitchMirror.h"

#include "foundation/Logger.h"
#include "platform/Environment.h"
#include "platform/RegistryStore.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Used only around the property read, so an error from a device that vanished or lacks the
// property does not reach Xlib's default handler, which ends the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::string Lower(std::string text)
{
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

TouchpadSwitchMirror::~TouchpadSwitchMirror() { Stop(); }

bool TouchpadSwitchMirror::IsTouchpadName(const std::string& name)
{
    // The names Linux drivers give touchpads, and the driver names of the notebooks' precision touchpads.
    static constexpr std::array<const char*, 6> kNames = {"touchpad", "touch pad", "hid-compliant touch pad",
                                                          "norvane ptp component device", "elan ptp filter driver",
                                                          "norvane ptp consulting device"};
    // The match is a case-insensitive substring test, so a name such as "SynPS/2 Synaptics
    // TouchPad" matches "touchpad".
    const std::string lower = Lower(name);
    return std::any_of(kNames.begin(), kNames.end(),
                       [&](const char* n) { return lower.find(n) != std::string::npos; });
}

bool TouchpadSwitchMirror::Start()
{
    // Calling Stop first means a second Start does not leave the earlier thread or connection
    // behind.
    Stop();
    const auto display = platform::Environment::Get("DISPLAY");
    if (!display || display->empty()) {
        LogDebug(L"TouchpadSwitchMirror::Start - no X display, the touchpad switch is not mirrored");
        return false;
    }
    dpy_ = XOpenDisplay(display->c_str());
    if (dpy_ == nullptr) {
        LogError(L"TouchpadSwitchMirror::Start - cannot open the display " + platform::StringConv::Utf8ToWide(*display));
        return false;
    }
    int event = 0;
    int error = 0;
    // These ask the server for XInput 2.0; XIQueryVersion fails when the server lacks XInput 2.
    int major = 2;
    int minor = 0;
    if (!XQueryExtension(dpy_, "XInputExtension", &xiOpcode_, &event, &error) ||
        XIQueryVersion(dpy_, &major, &minor) != Success) {
        LogError(L"TouchpadSwitchMirror::Start - the display has no XInput 2");
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
        return false;
    }
    enabledAtom_ = XInternAtom(dpy_, kProperty, False);
    // Devices coming and going on every device; the property's changes of the touchpad.
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits {};
    XISetMask(bits.data(), XI_HierarchyChanged);
    XISetMask(bits.data(), XI_PropertyEvent);
    XIEventMask mask {XIAllDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(dpy_, DefaultRootWindow(dpy_), &mask, 1);
    // Having no touchpad yet is not a failure: the thread still waits for a hierarchy change that
    // brings one.
    if (FindDevice()) {
        MirrorState();
    }
    // The flush sends the event selection before the thread starts waiting on the connection.
    XFlush(dpy_);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TouchpadSwitchMirror::Stop()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // Writing to the eventfd makes it readable, so the poll in Run returns and the thread
        // ends; then join waits for it.
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof(one));
        thread_.join();
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
        wakeFd_ = -1;
    }
    if (dpy_ != nullptr) {
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
    // The device is forgotten only after the join, once the thread can no longer read it.
    deviceId_ = -1;
    std::lock_guard<std::mutex> lock(nameMutex_);
    deviceName_.clear();
}

std::string TouchpadSwitchMirror::DeviceName() const
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    return deviceName_;
}

bool TouchpadSwitchMirror::FindDevice()
{
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(dpy_, XIAllDevices, &count);
    // The device followed so far is remembered so the loop can prefer it when it is still present.
    const int current = deviceId_;
    deviceId_ = -1;
    std::string name;
    for (int i = 0; devices != nullptr && i < count; ++i) {
        const XIDeviceInfo& d = devices[i];
        const bool pointer = d.use == XIMasterPointer || d.use == XISlavePointer || d.use == XIFloatingSlave;
        // The server's XTEST devices are no hardware, whatever their master is called.
        const bool touchpad = pointer && d.name != nullptr && IsTouchpadName(d.name) &&
                              std::string(d.name).find("XTEST") == std::string::npos;
        // The one followed so far stays while it is there.
        if (touchpad && (deviceId_ < 0 || d.deviceid == current)) {
            // The first touchpad found is taken unless the current one turns up later. For
            // example, with touchpads 11 and 14 and current 14, 11 is taken first and then
            // replaced by 14.
            deviceId_ = d.deviceid;
            name = d.name;
        }
    }
    if (devices != nullptr) {
        XIFreeDeviceInfo(devices);
    }
    {
        std::lock_guard<std::mutex> lock(nameMutex_);
        // With no touchpad found, the name becomes empty.
        deviceName_ = name;
    }
    if (deviceId_ >= 0 && deviceId_ != current) {
        LogInfo(L"TouchpadSwitchMirror - the touchpad: " + platform::StringConv::Utf8ToWide(name));
    }
    return deviceId_ >= 0;
}

void TouchpadSwitchMirror::MirrorState()
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    // The read asks for a single unit from offset 0, and only format 8 is accepted, so data[0] is
    // the first byte of the property.
    const Status status =
        XIGetProperty(dpy_, deviceId_, enabledAtom_, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data);
    XSetErrorHandler(previous);
    if (status != Success || data == nullptr || items < 1 || format != 8) {
        if (data != nullptr) {
            XFree(data);
        }
        LogError(L"TouchpadSwitchMirror - the touchpad has no \"Device Enabled\"");
        return;
    }
    const int on = data[0] != 0 ? 1 : 0;
    XFree(data);
    // A value equal to the last one written is not written again, so repeated events with the same
    // value cost nothing.
    if (on == lastWritten_) {
        return;
    }
    std::string keyDir;
    // The key is created when it is missing, under the current user's hive for this uid.
    uint32_t err = platform::RegistryStore::CreateKey(platform::RegistryHive::CurrentUser, getuid(), kStatusKey, keyDir);
    if (err == platform::SystemError::kSuccess) {
        platform::RegistryStore::Value value;
        value.type = platform::RegistryStore::ValueType::Dword;
        value.number = static_cast<uint32_t>(on);
        err = platform::RegistryStore::SetValue(keyDir, L"Enabled", value);
    }
    if (err != platform::SystemError::kSuccess) {
        LogErrorErr(L"TouchpadSwitchMirror - cannot write the touchpad switch", err);
        return;
    }
    // The value is recorded only after a write succeeds, so a failed write is tried again on the
    // next event.
    lastWritten_ = on;
    LogDebug(L"TouchpadSwitchMirror - Enabled=" + std::to_wstring(on));
}

void TouchpadSwitchMirror::Run()
{
    for (;;) {
        // All queued events are drained before polling, because Xlib may already have read events
        // off the socket that poll on the socket would not report.
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            XGenericEventCookie* cookie = &e.xcookie;
            // Events from other extensions, and cookies whose data cannot be fetched, are skipped;
            // the data is freed only when it was fetched.
            if (cookie->type != GenericEvent || cookie->extension != xiOpcode_ || !XGetEventData(dpy_, cookie)) {
                continue;
            }
            if (cookie->evtype == XI_HierarchyChanged) {
                // A touchpad plugged in or out: follow the one there is now.
                const int before = deviceId_;
                if (FindDevice() && deviceId_ != before) {
                    // Resetting the last value forces a write for the newly followed touchpad even
                    // when its state equals the old one's.
                    lastWritten_ = -1;
                    MirrorState();
                }
            } else if (cookie->evtype == XI_PropertyEvent) {
                const auto* ev = static_cast<const XIPropertyEvent*>(cookie->data);
                if (ev->deviceid == deviceId_ && ev->property == enabledAtom_) {
                    MirrorState();
                }
            }
            XFreeEventData(dpy_, cookie);
        }
        pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // A poll interrupted by a signal goes round the loop again.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // A readable eventfd means Stop asked the thread to end.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
            LogError(L"TouchpadSwitchMirror - the display went away");
            return;
        }
    }
}
