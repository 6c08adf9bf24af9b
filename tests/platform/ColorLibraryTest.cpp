// The colour library of an installed machine on a private X server, and the
// graphics cards it looks at, in a fake sysfs tree under the test's root.
#include "platform/ColorLibrary.h"
#include "platform/GraphicsVendor.h"
#include "tests/notify/XvfbServer.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <filesystem>
#include <fstream>

namespace {

using platform::ColorLibrary;
using platform::GraphicsVendor;
using platform::XrandrColorLibrary;
using testsupport::TestMachineRoot;

void WriteVendor(const TestMachineRoot& root, const std::string& entry, const std::string& id)
{
    const std::string dir = root.Resolve("/sys/class/drm/" + entry + "/device");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/vendor") << id << "\n";
}

// The ramps of every active CRTC as the server keeps them: one list of three channels per CRTC.
std::vector<std::vector<std::vector<uint16_t>>> ReadRamps(const std::string& display)
{
    std::vector<std::vector<std::vector<uint16_t>>> out;
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return out;
    }
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    for (int i = 0; res != nullptr && i < res->ncrtc; ++i) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
        const bool active = info != nullptr && info->mode != None;
        if (info != nullptr) {
            XRRFreeCrtcInfo(info);
        }
        XRRCrtcGamma* gamma = active ? XRRGetCrtcGamma(dpy, res->crtcs[i]) : nullptr;
        if (gamma == nullptr) {
            continue;
        }
        out.push_back({std::vector<uint16_t>(gamma->red, gamma->red + gamma->size),
                       std::vector<uint16_t>(gamma->green, gamma->green + gamma->size),
                       std::vector<uint16_t>(gamma->blue, gamma->blue + gamma->size)});
        XRRFreeGamma(gamma);
    }
    if (res != nullptr) {
        XRRFreeScreenResources(res);
    }
    XCloseDisplay(dpy);
    return out;
}

TEST(GraphicsVendorTest, CardsInOrderConnectorsAndRenderNodesSkipped)
{
    TestMachineRoot root;
    EXPECT_TRUE(GraphicsVendor::Cards().empty());
    EXPECT_FALSE(GraphicsVendor::Has(GraphicsVendor::kIntel));
    WriteVendor(root, "card1", "0x8086");
    WriteVendor(root, "card0", "0x10de");
    WriteVendor(root, "card0-eDP-1", "0x1002");
    WriteVendor(root, "renderD128", "0x1002");
    WriteVendor(root, "card2", "not-a-number");
    EXPECT_EQ(GraphicsVendor::Cards(), (std::vector<uint16_t> {GraphicsVendor::kNvidia, GraphicsVendor::kIntel}));
    EXPECT_TRUE(GraphicsVendor::Has(GraphicsVendor::kIntel));
    EXPECT_FALSE(GraphicsVendor::Has(GraphicsVendor::kAmd));
}

TEST(XrandrColorLibraryTest, VendorProbesFromTheCardsOtherExportsAbsent)
{
    TestMachineRoot root;
    WriteVendor(root, "card0", "0x8086");
    XrandrColorLibrary intel("TintBridgeIntel", ":65000");
    XrandrColorLibrary amd("TintBridgeAMD", ":65000");
    const auto yes = intel.Call("IsIntelGPU", {});
    ASSERT_EQ(yes.kind, ColorLibrary::Answer::Kind::Result);
    EXPECT_EQ(yes.result, 1);
    EXPECT_EQ(amd.Call("IsAMDGPU", {}).result, 0);
    // Each library has only its own vendor's probe, and none of the panel's extras.
    for (const char* name : {"IsNvidiaGPU", "IsDPSTSupport", "IsAmoledPhotoSupport", "IsQuantixDisplay",
                             "IsDisplayLACESupport", "IsICCProfileSupport", "SetLevelEnhancedDPST"}) {
        EXPECT_EQ(intel.Call(name, {}).kind, ColorLibrary::Answer::Kind::Missing) << name;
    }
    // No display: the panel exports answer no and set nothing.
    EXPECT_EQ(intel.Call("IsColortoneSupport", {}).result, 0);
    EXPECT_EQ(intel.Call("SetColorMode", {3, 2, 0}).result, 0);
    const auto modes = intel.Call("IsColorModeSupportArray", {1, 0, 2, 0, 2});
    EXPECT_EQ(modes.result, 0);
    EXPECT_EQ(modes.out, (std::vector<int64_t> {1, 0, 2, 0}));
}

TEST(XrandrColorLibraryTest, RampsPerModeAndToneOnEveryActiveCrtcWithoutCompounding)
{
    TestMachineRoot root;
    testsupport::XvfbServer xvfb(root.Path());
    ASSERT_TRUE(xvfb.IsRunning());
    XrandrColorLibrary library("TintBridgeIntel", xvfb.Display());
    ASSERT_EQ(library.Call("IsColortoneSupport", {}).result, 1);

    const auto supported = library.Call("IsColorModeSupportArray", {0, 0, 1, 0, 6, 0, 7, 0, 12, 0, 5});
    EXPECT_EQ(supported.result, 2);
    EXPECT_EQ(supported.out, (std::vector<int64_t> {0, 0, 1, 1, 6, 1, 7, 0, 12, 0}));

    struct Case {
        int mode;
        int tone;
    };
    // Every mode at the neutral tone, the tones on one mode, and a mode set twice in a row.
    const Case cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {2, 0}, {2, 1}, {2, 3}, {2, 4}, {4, 0}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " tone " + std::to_string(c.tone));
        ASSERT_EQ(library.Call("SetColorMode", {c.mode, c.tone, 0}).result, 1);
        const auto crtcs = ReadRamps(xvfb.Display());
        ASSERT_FALSE(crtcs.empty());
        for (const auto& channels : crtcs) {
            const int size = static_cast<int>(channels[0].size());
            ASSERT_GT(size, 1);
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_EQ(channels[static_cast<size_t>(ch)], XrandrColorLibrary::Ramp(c.mode, c.tone, ch, size))
                    << "channel " << ch;
            }
        }
    }
    // Standard at the neutral tone is the identity; warm lowers blue, cool lowers red.
    const auto identity = XrandrColorLibrary::Ramp(2, 2, 0, 256);
    EXPECT_EQ(identity.front(), 0);
    EXPECT_EQ(identity.back(), 65535);
    EXPECT_EQ(identity[128], 128 * 257);
    EXPECT_LT(XrandrColorLibrary::Ramp(2, 0, 2, 256).back(), XrandrColorLibrary::Ramp(2, 2, 2, 256).back());
    EXPECT_EQ(XrandrColorLibrary::Ramp(2, 0, 0, 256).back(), 65535);
    EXPECT_LT(XrandrColorLibrary::Ramp(2, 4, 0, 256).back(), 65535);
    EXPECT_NE(XrandrColorLibrary::Ramp(1, 2, 1, 256), XrandrColorLibrary::Ramp(6, 2, 1, 256));

    // Not a panel mode, or not a tone: nothing changes.
    const auto before = ReadRamps(xvfb.Display());
    for (const std::vector<int64_t>& args :
         {std::vector<int64_t> {0, 2, 0}, {7, 2, 0}, {12, 2, 0}, {3, 5, 0}, {3, -1, 0}, {3}}) {
        EXPECT_EQ(library.Call("SetColorMode", args).result, 0);
    }
    EXPECT_EQ(ReadRamps(xvfb.Display()), before);
}

}  // namespace
