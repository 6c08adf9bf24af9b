#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The console user's desktop background: a picture with its placement, or a
// solid colour. Read and changed as a whole or in parts.
//
// Installed machine (machine root "/"): the desktop's own setting
// "org.gnome.desktop.background" ("picture-uri", "picture-uri-dark",
// "picture-options", "primary-color") through GSettings. The setting lives
// behind the user's session bus, so our small program
// NorvaneSystemSupportWallpaper (beside the executable) reads and writes it,
// started with ProcessLauncher::RunAndRead as the console user in that
// user's environment when we are privileged, as ourselves otherwise. The
// picture reaches it only as a typed URI argument.
//   picture path        <-> percent-encoded "file://" URI (another URI stands as it is)
//   no picture          <-> empty URIs and "picture-options" "none"
//   style / tile        <-> "picture-options": "0"/"0" centered, "0"/"1" wallpaper,
//                           "2" stretched, "6" scaled, "10" zoom, "22" spanned
//   colour 0x00BBGGRR   <-> "primary-color" "#rrggbb"
// Without a console user (privileged) or without the schema: kNotAvailable.
//
// Simulated machine: <root>/run/norvane/desktop/wallpaper.json,
//   { "picture": "/path", "wallPaperStyle": "10", "tileWallpaper": "0", "color": 0 }
// written as a whole; without the file there is no desktop (kNotAvailable).
//
// A failed call sets the last system error and leaves a text for the
// caller's log in LastProblem (this thread's last failure).
class DesktopWallpaper {
public:
    static constexpr uint32_t kNotAvailable = 50;  // "The request is not supported."
    static constexpr const char* kHelperProgram = "NorvaneSystemSupportWallpaper";

    struct State {
        std::wstring picture;         // the picture's path (or URI); empty: a solid colour
        std::wstring wallPaperStyle;  // placement, as the style/tile table above
        std::wstring tileWallpaper;
        int32_t color = -1;           // 0x00BBGGRR; -1 unknown
    };
    // What a Set changes; members left empty stay as they are.
    struct Change {
        std::optional<std::wstring> picture;  // empty text: no picture
        std::optional<std::wstring> wallPaperStyle;
        std::optional<std::wstring> tileWallpaper;
        std::optional<int32_t> color;         // its low 24 bits
    };

    enum class Backend { ByMachineRoot, Desktop, Simulated };
    // Tests: the desktop's road under a private root.
    static void UseBackend(Backend backend);
    // Tests: "NAME=value" entries added to the helper program's environment.
    static void SetHelperEnvironmentForTesting(std::vector<std::string> entries);

    // 0, kNotAvailable or another system error code.
    static uint32_t Get(State& state);
    static uint32_t Set(const Change& change);

    static std::wstring LastProblem();

    static std::string SimulatedFile();

    // The mappings of the installed machine.
    static std::string PathToUri(const std::string& path);
    // The path of a "file://" URI; nullopt for another or a malformed URI.
    static std::optional<std::string> UriToPath(const std::string& uri);
    // "picture-options" of a style and tile; empty for a pair that names none.
    static std::string StyleToOptions(const std::wstring& style, const std::wstring& tile);
    // Style and tile of "picture-options"; false for an unknown value.
    static bool OptionsToStyle(const std::string& options, std::wstring& style, std::wstring& tile);
    static std::string ColorToText(int32_t color);
    // -1 for a text that is not "#rrggbb" (or "#rgb").
    static int32_t TextToColor(const std::string& text);
};

}  // namespace platform
