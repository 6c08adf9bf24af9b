#pragma once

#include <cstdint>

// The panel's 3D look-up table, switched through the panel library
// "ChromaTuneCore" ("DllIsSupport3DLUT", "DllSet3DLutOnOff"). The last state
// set lives in "ModuleLUT3D"/"OnOff" ("0" when missing); the colour engine
// hears of every switch (0x5229). The Intel colour library takes the state as
// the third value of its colour mode calls (ColorGPUCommon::Lut3DState).
//
// An installed machine has no such library: the table reads 0 and the switch
// does nothing. Every call loads the library and frees it again.
class Lut3D {
public:
    static constexpr const wchar_t* kSection = L"ModuleLUT3D";
    static constexpr const wchar_t* kKey = L"OnOff";
    static constexpr uint32_t kMsgLut3D = 0x5229;
    static constexpr const char* kLibrary = "ChromaTuneCore";

    // True when the library is there and answers that the panel has the table.
    static bool IsSupported();
    // The stored state when the table is supported, else 0.
    static int GetState();
    // Switches the table to onOff (0 or 1; other values are refused with an
    // error line and nothing is called). When the library has the switch, it
    // is called, onOff is stored and 0x5229 posted; true then.
    static bool SetState(int onOff);
};
