#pragma once

// The machine's model type: 1 notebook, 2 all-in-one, 3 desktop, 4 convertible,
// 0 when not determined. Returns true with the type; the first answer is kept
// for the process and stored under "System"/"SkuType".
bool SystemInfo(int& modelType);

// Forgets the kept answer (tests only).
void ResetSystemInfoForTesting();
