#pragma once

#include <string>

namespace platform {

// The program the desktop opens a URI scheme with: the desktop entry under
// <root>/usr/share/applications whose "MimeType" lists
// "x-scheme-handler/<scheme>" (as xdg-open finds it), its "Exec" program.
class UriSchemeHandler {
public:
    // The program's path; empty when no entry handles the scheme or its
    // program cannot be found.
    static std::string ProgramFor(const std::string& scheme);
    static bool IsInstalled(const std::string& scheme) { return !ProgramFor(scheme).empty(); }
    // The scheme of uri ("scheme:..."), empty when it has none.
    static std::string SchemeOf(const std::string& uri);
};

}  // namespace platform
