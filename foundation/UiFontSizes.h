#pragma once

#include <array>
#include <string>

// The table of scaled font sizes in pixels, filled once at start-up after the
// display scale is known: each entry is its base size times the scale. The
// body size depends on the language (18 for simplified Chinese, else 16).
class UiFontSizes {
public:
    static constexpr int kCount = 15;
    // Entries the windows name; the others are addressed by index.
    static constexpr int kTitle = 2;  // page titles (base 24)
    static constexpr int kBody = 3;   // descriptions and option texts (base 16 or 18)

    // The base sizes in table order for a language code.
    static std::array<int, kCount> BaseSizes(const std::wstring& languageCode);

    // Fills the table; written before other threads start, read without locks.
    static void Compute(float scale, const std::wstring& languageCode);
    static float Get(int index);
    static float Title() { return Get(kTitle); }
    static float Body() { return Get(kBody); }
};
