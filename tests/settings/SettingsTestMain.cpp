// The in-process window tests run on Qt's offscreen platform: every frame is
// read from the window's back buffer.
#include "foundation/DisplayScale.h"
#include "modules/ModuleSet.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ModuleSet::CreateAndRegister();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Wts::WtsUtil::PrepareApplication();
    QApplication app(argc, argv);
    Wts::WtsUtil::Startup();
    DisplayScale::Set(1.0f);
    Wts::WtsUtil::SetupFonts(1.0f);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
