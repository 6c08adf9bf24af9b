#pragma once

#include "sim/firmware/FunctionTable.h"
#include "sim/firmware/MachineProfile.h"

// The one place where the machine's firmware features join the function
// table. A feature's handlers are added only when the machine profile lists
// the feature; every other request gets the default answer.
class FeatureTable {
public:
    static FunctionTable Build(const MachineProfile& profile);
};
