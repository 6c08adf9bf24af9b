#pragma once

#include "sim/firmware/FunctionTable.h"
#include "sim/firmware/MachineProfile.h"

// The panel's picture enhancements, joined to the function table when the
// machine profile lists "enhancedBrightness":
//   { "lowBrightness": true, "videoHdr": true, "lowValue": 1, "setting": 0, "hdrValue": 0 }
// 256-byte requests (function 0x91) for the feature
// {6C8D0057-B01A-44D5-ACEB-8A1A8C760457} with d16 = 0x50 and d17 the
// operation, byte 23 (d18) the value; answered with status 0xAA:
//   0  support: byte 25 = low brightness, byte 27 = video HDR and outdoor
//   1  low-brightness value in byte 23      2  set it from byte 23
//   3  the enhancement setting in byte 23   4  select it: 0 off, 1 video HDR, 2 outdoor
//   5  video HDR value in byte 23           6  set it from byte 23
// Operations 1 and 2 need low brightness, 4 with 1 or 2, 5 and 6 need video
// HDR; anything else (another d16, an operation above 6, a selector above 2)
// is not carried and gets the default answer. The values live in the
// firmware state's "enhancedBrightness".
class PictureFeatures {
public:
    static constexpr const char* kFeatureId = "{6C8D0057-B01A-44D5-ACEB-8A1A8C760457}";
    static void Register(const MachineProfile& profile, FunctionTable& table);
};
