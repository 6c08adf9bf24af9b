// The toolkit tests run on Qt's offscreen platform: no display is needed and
// every frame is read from the host's back buffer.
#include "foundation/DisplayScale.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Wts::WtsUtil::PrepareApplication();
    QApplication app(argc, argv);
    DisplayScale::Set(1.0f);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
