#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using testsupport::ChildProcess;
using testsupport::TestMachineRoot;

// The gallery is taller than a small screen at scale 1: shown (or written with
// --fit) it is drawn at the scale that fits the screen's work area.
TEST(GalleryFitTest, TheGalleryFitsTheScreenItIsShownOn)
{
    TestMachineRoot root;
    const std::string out = root.Path() + "/gallery.png";
    std::string text;
    std::string err;
    ASSERT_EQ(ChildProcess::Run(TestMachineRoot::BinDir() + "/norvane_gallery", {"--scale", "1.0", "--out", out, "--fit"},
                                &text, &err, {"QT_QPA_PLATFORM=offscreen"}),
              0)
        << err;
    int tall = 0;
    int available = 0;
    float wanted = 0;
    float fitted = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "gallery: %d pixels high at scale %f, drawn at %f to fit the screen's %d", &tall,
                          &wanted, &fitted, &available),
              4)
        << text;
    EXPECT_GT(tall, available);
    EXPECT_LT(fitted, 1.0f);
    int width = 0;
    int height = 0;
    const auto wrote = text.find("wrote ");
    ASSERT_NE(wrote, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find('(', wrote), "(%dx%d)", &width, &height), 2) << text;
    EXPECT_LE(height, available);
    EXPECT_GT(height, available * 3 / 4) << "drawn no smaller than it must be";
}
