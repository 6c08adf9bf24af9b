/*
 * Holds the process-wide table of pixel font sizes. It starts as the unscaled sizes for language
 * code "0409". Compute overwrites every entry with its base size times the scale, and Get reads
 * one entry by index.
 */
#include "foundation/UiFontSizes.h"

namespace {

// Filled during static initialization, so Get returns unscaled sizes until Compute runs.
std::array<float, UiFontSizes::kCount> g_sizes = [] {
    std::array<float, UiFontSizes::kCount> sizes{};
    auto bases = UiFontSizes::BaseSizes(L"0409");
    for (int i = 0; i < UiFontSizes::kCount; ++i) {
        sizes[i] = static_cast<float>(bases[i]);
    }
    return sizes;
}();

}  // namespace

std::array<int, UiFontSizes::kCount> UiFontSizes::BaseSizes(const std::wstring& languageCode)
{
    // Only "0804" gets the larger body size: at scale 1.5 that is 27 pixels, against 24 for any
    // other code.
    const int body = languageCode == L"0804" ? 18 : 16;
    return {14, 16, 24, body, 20, 16, 12, 16, 14, 24, 20, 15, 16, 15, 12};
}

void UiFontSizes::Compute(float scale, const std::wstring& languageCode)
{
    auto bases = BaseSizes(languageCode);
    for (int i = 0; i < kCount; ++i) {
        g_sizes[i] = static_cast<float>(bases[i]) * scale;
    }
}

float UiFontSizes::Get(int index)
{
    if (index < 0 || index >= kCount) {
        return 0.0f;
    }
    return g_sizes[index];
}
