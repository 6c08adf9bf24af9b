// Whole-program tests of the settings window under Xvfb.
#include <gtest/gtest.h>
