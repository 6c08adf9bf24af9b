#pragma once

#include <string>
#include <vector>

// What one toast shows, built from its toast id. Every field is a wide text;
// image fields are full paths (empty: no image).
struct ToastContent {
    std::wstring id;           // prefix of the input and button arguments
    std::wstring group;        // toasts are removed by group
    std::wstring logo;         // the small image (app logo override)
    std::wstring title;        // first text line, optional
    std::wstring body;         // second text line
    std::wstring button1;      // label of the first action button, optional
    std::wstring button2;      // label of the second action button, optional
    std::wstring inlineImage;  // inline picture, optional
    std::wstring heroImage;    // hero picture, optional (no toast of the table sets it)
    std::vector<std::wstring> selections;  // option labels of a selection box, optional

    // Where the images are and which logo variant to take.
    struct Context {
        std::wstring imageDir;   // the executable's directory
        bool lightLogo = false;  // "_b" (light background) logos instead of "_w"
        bool lightTheme = false; // the earphone pictures follow the light system theme alone
    };

    // The context of this process: images beside the executable, the logo
    // variant by the light/dark rule.
    static Context CurrentContext();

    // Builds the content of a toast id (trimmed first) through the id table.
    static ToastContent FromId(const std::wstring& toastId);
    static ToastContent FromId(const std::wstring& toastId, const Context& context);

    // The light/dark rule of the logo: with high contrast on, light when the
    // window colour's luminance is above 127; otherwise the light system theme.
    static bool IsLightLogo(bool highContrast, unsigned windowRgb, bool lightTheme);

    // An image path that came inside a toast id is taken only when it names an
    // existing regular image file by an absolute path.
    static bool IsUsableImagePath(const std::wstring& path);
};
