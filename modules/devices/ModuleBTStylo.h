#pragma once

#include "modules/framework/IModule.h"

#include <cstdint>
#include <string>

// Module type 32: a Bluetooth pen with a button. On request it finds the
// foreground application in its table and tells the firmware which codes the
// button sends for it.
class ModuleBTStylo : public IModule {
public:
    static constexpr int kType = 32;

    struct PenAppEntry {
        const char* key;       // found in the upper-cased image path
        const char* winTitle;  // found, as stored, in the upper-cased window title
        uint32_t code0;
        uint32_t code1;
    };

    int GetType() override { return kType; }
    bool OnSupport() override;
    void OnSetValue(int value) override;

    // The first entry of the table the application matches; nullptr for none.
    static const PenAppEntry* Match(const std::string& imagePath, const std::string& title);
};
