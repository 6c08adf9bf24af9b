#include "sim/firmware/FeatureTable.h"

FunctionTable FeatureTable::Build(const MachineProfile& profile)
{
    FunctionTable table;
    for (uint8_t code : profile.enableCodes) {
        table.AddEnable(code);
    }
    // Feature handlers, one line per feature, e.g.:
    //   if (profile.HasFeature("autoBoot")) AutoBootFeature::Register(table);
    return table;
}
