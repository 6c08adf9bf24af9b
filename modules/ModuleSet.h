#pragma once

// Program initialisation of the feature back-ends: creates every module of
// this build in the fixed order and registers it right after construction.
// Constructors touch neither firmware nor system settings. A type with no
// module answers through ModuleNull.
class ModuleSet {
public:
    // Runs once per process; later calls do nothing. Call before any other
    // thread starts. Returns the number of modules created.
    static int CreateAndRegister();
};
