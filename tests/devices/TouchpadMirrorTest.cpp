// The tray program's touchpad switch mirror under Xvfb: the XInput 2 property
// "Device Enabled" of the touchpad followed into the user's registry, and from
// there, end to end, the real service's touchpad display. Xvfb has no
// touchpad and will not switch its XTEST devices off, so the tests add a
// master pointer named as a touchpad (XIChangeHierarchy) and switch that.
#include "notify/tray/TouchpadSwitchMirror.h"
#include "platform/RegistryStore.h"
#include "platform/SystemError.h"
#include "tests/modules/PowerTestRig.h"
#include "tests/notify/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

using platform::RegistryStore;
using testsupport::PowerTestRig;

namespace {

// The user's "Enabled"; -1 when it is not there.
int Enabled()
{
    // Returns -1 when either opening the current user's status key (for this uid) or reading
    // "Enabled" fails; otherwise the stored number, cast to int.
    std::string keyDir;
    RegistryStore::Value value;
    if (RegistryStore::OpenKey(platform::RegistryHive::CurrentUser, getuid(), TouchpadSwitchMirror::kStatusKey,
                               keyDir) != platform::SystemError::kSuccess ||
        RegistryStore::GetValue(keyDir, L"Enabled", value) != platform::SystemError::kSuccess) {
        return -1;
    }
    return static_cast<int>(value.number);
}

// A client of the test's X server that adds the "touchpad" and switches it.
class XTouchpad {
public:
    // XOpenDisplay(nullptr) connects to the display named by the DISPLAY environment variable;
    // Ready reports whether that worked.
    XTouchpad() : dpy_(XOpenDisplay(nullptr)) {}
    ~XTouchpad()
    {
        if (dpy_ != nullptr) {
            XCloseDisplay(dpy_);
        }
    }
    bool Ready() const { return dpy_ != nullptr; }

    // Adds a master device pair named name ("<name> pointer", "<name> keyboard").
    bool Add(const std::string& name)
    {
        // XIAddMasterInfo takes a non-const char*, so the name is copied into a local string whose
        // buffer can be handed over.
        std::string copy = name;
        XIAddMasterInfo add {};
        add.type = XIAddMaster;
        add.name = copy.data();
        // send_core makes the new master send core events too; enable turns it on as soon as it is
        // created.
        add.send_core = True;
        add.enable = True;
        XIAnyHierarchyChangeInfo change {};
        change.add = add;
        const Status status = XIChangeHierarchy(dpy_, &change, 1);
        // XSync flushes the request and waits for the server, so the new devices exist before Id
        // queries them.
        XSync(dpy_, False);
        // The server names the new pointer "<name> pointer", so success needs both a Success
        // status and a device found by that name.
        return status == Success && Id(name + " pointer") >= 0;
    }
    // Looks the name up among all devices; if several match, the last one's id wins, and -1 means
    // none matched.
    int Id(const std::string& name)
    {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(dpy_, XIAllDevices, &count);
        int id = -1;
        for (int i = 0; i < count; ++i) {
            if (name == devices[i].name) {
                id = devices[i].deviceid;
            }
        }
        XIFreeDeviceInfo(devices);
        return id;
    }
    void Switch(const std::string& device, bool on)
    {
        unsigned char value = on ? 1 : 0;
        // Writes one 8-bit integer, 1 or 0, replacing the property, then syncs so the server has
        // applied it before the test waits.
        XIChangeProperty(dpy_, Id(device), XInternAtom(dpy_, TouchpadSwitchMirror::kProperty, False), XA_INTEGER, 8,
                         PropModeReplace, &value, 1);
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
};

class MirrorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Xvfb is started in its own directory under the rig's root; the client connects only
        // after the server is running.
        std::filesystem::create_directories(rig.root.Resolve("/x"));
        x = std::make_unique<testsupport::XvfbServer>(rig.root.Resolve("/x"));
        ASSERT_TRUE(x->IsRunning());
        touchpadClient = std::make_unique<XTouchpad>();
        ASSERT_TRUE(touchpadClient->Ready());
    }
    // Members are destroyed in reverse order: after TearDown stops the mirror, the X client closes
    // before the Xvfb server goes.
    void TearDown() override { mirror.Stop(); }

    PowerTestRig rig;
    std::unique_ptr<testsupport::XvfbServer> x;
    std::unique_ptr<XTouchpad> touchpadClient;
    TouchpadSwitchMirror mirror;
    XTouchpad& Touchpad() { return *touchpadClient; }
};

}  // namespace

TEST(TouchpadSwitchMirrorTest, TouchpadsAreKnownByTheirNames)
{
    // The names cover several spellings of touchpad, including "TouchPad", "touch pad" and the
    // ELAN filter driver name. The non-touchpads include a mouse, a pen, a keyboard, the core
    // pointer and an empty name.
    for (const char* name : {"SynPS/2 Synaptics TouchPad", "ELAN0501:00 04F3:3060 Touchpad", "HID-compliant touch pad",
                             "ELAN PTP Filter Driver", "Norvane Touchpad pointer"}) {
        EXPECT_TRUE(TouchpadSwitchMirror::IsTouchpadName(name)) << name;
    }
    for (const char* name : {"Virtual core pointer", "Logitech USB Optical Mouse", "Wacom Pen stylus", "AT keyboard", ""}) {
        EXPECT_FALSE(TouchpadSwitchMirror::IsTouchpadName(name)) << name;
    }
}

TEST_F(MirrorFixture, TheTouchpadsDeviceEnabledIsWrittenAtTheStartAndOnEveryChange)
{
    ASSERT_TRUE(Touchpad().Add("Norvane Touchpad"));
    ASSERT_TRUE(mirror.Start());
    EXPECT_EQ(mirror.DeviceName(), "Norvane Touchpad pointer");
    // Start writes the current state at once, so no wait is needed here; later changes arrive
    // asynchronously, hence WaitUntil below.
    EXPECT_EQ(Enabled(), 1);

    Touchpad().Switch("Norvane Touchpad pointer", false);
    ASSERT_TRUE(PowerTestRig::WaitUntil([] { return Enabled() == 0; }));
    Touchpad().Switch("Norvane Touchpad pointer", true);
    ASSERT_TRUE(PowerTestRig::WaitUntil([] { return Enabled() == 1; }));
}

TEST_F(MirrorFixture, WithoutATouchpadNothingIsWrittenUntilOneComes)
{
    ASSERT_TRUE(Touchpad().Add("Norvane Mouse"));
    ASSERT_TRUE(mirror.Start());
    EXPECT_EQ(mirror.DeviceName(), "");
    EXPECT_EQ(Enabled(), -1);
    // The mouse's switch is not the touchpad's.
    Touchpad().Switch("Norvane Mouse pointer", false);
    ASSERT_TRUE(Touchpad().Add("Norvane Touchpad"));
    // The mirror picks up a touchpad added after Start and then writes its state, enabled, as 1.
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return mirror.DeviceName() == "Norvane Touchpad pointer"; }));
    ASSERT_TRUE(PowerTestRig::WaitUntil([] { return Enabled() == 1; }));
}

TEST_F(MirrorFixture, SwitchingTheTouchpadOffInTheSessionShowsTheServicesDisplay)
{
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(Touchpad().Add("Norvane Touchpad"));
    ASSERT_TRUE(mirror.Start());
    // The mirror has written 1 before the service starts, so the service's first change is the
    // switch below.
    ASSERT_EQ(Enabled(), 1);
    ASSERT_TRUE(rig.StartService());
    Touchpad().Switch("Norvane Touchpad pointer", false);
    ASSERT_TRUE(rig.WaitForLaunch("OSD_TOUCHPAD_OFF")) << rig.ServiceLog();
    Touchpad().Switch("Norvane Touchpad pointer", true);
    ASSERT_TRUE(rig.WaitForLaunch("OSD_TOUCHPAD_ON")) << rig.ServiceLog();
    // A single OFF launch shows the service showed the off display once, not again when the
    // touchpad was switched back on.
    EXPECT_EQ(rig.CountLaunches("OSD_TOUCHPAD_OFF"), 1);
}
