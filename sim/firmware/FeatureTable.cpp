#include "sim/firmware/FeatureTable.h"

#include "sim/firmware/AudioFeatures.h"
#include "sim/firmware/GamingFeatures.h"
#include "sim/firmware/InputFeatures.h"
#include "sim/firmware/PenFeatures.h"
#include "sim/firmware/PictureFeatures.h"
#include "sim/firmware/PowerFeatures.h"

FunctionTable FeatureTable::Build(const MachineProfile& profile)
{
    FunctionTable table;
    for (uint8_t code : profile.enableCodes) {
        table.AddEnable(code);
    }
    // Feature handlers, one line per group of features; each joins only the features the profile lists.
    PowerFeatures::Register(profile, table);
    InputFeatures::Register(profile, table);
    PenFeatures::Register(profile, table);
    GamingFeatures::Register(profile, table);
    AudioFeatures::Register(profile, table);
    PictureFeatures::Register(profile, table);
    return table;
}
