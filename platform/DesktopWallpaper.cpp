/*
 * Reads and changes the wallpaper (picture, placement style, tile flag and colour) in one of two
 * backends. One is a JSON file for a simulated desktop; the other is the real desktop setting,
 * reached through a helper program that prints JSON. UseBackend picks the backend, and the default
 * ByMachineRoot uses the real desktop only when MachinePaths::IsSystemRoot holds. Every outcome
 * passes through Fail or Succeed, which record the status with SystemError and keep a per-thread
 * problem text for LastProblem. Static converters map style and tile pairs to placement option
 * names, paths to file URIs, and colour integers to "#rrggbb" text.
 */
#include "platform/DesktopWallpaper.h"

#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"
#include "platform/ProcessLauncher.h"
#include "platform/SessionUser.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <json/json.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

// Largest simulated file read, passed as the limit to ReadRegular.
constexpr size_t kReadLimit = 64 * 1024;
// The helper's exit code when the desktop's setting is not there (no schema, no session).
constexpr int kHelperNotAvailable = 3;

// Shared by all threads; it is atomic so that UseBackend can switch while another thread reads it.
std::atomic<DesktopWallpaper::Backend>& ChosenBackend()
{
    static std::atomic<DesktopWallpaper::Backend> backend {DesktopWallpaper::Backend::ByMachineRoot};
    return backend;
}

std::mutex& TestEnvironmentMutex()
{
    static std::mutex m;
    return m;
}

// Extra environment entries added to every helper run; the mutex guards against
// SetHelperEnvironmentForTesting replacing them during a copy.
std::vector<std::string>& TestEnvironment()
{
    static std::vector<std::string> entries;
    return entries;
}

// Per thread, so LastProblem returns the text from the last Get or Set on the calling thread.
std::wstring& Problem()
{
    thread_local std::wstring problem;
    return problem;
}

// Every failure path returns through here, which gives the caller and SystemError the same status.
uint32_t Fail(uint32_t status, const std::wstring& problem)
{
    Problem() = problem;
    SystemError::SetLast(status);
    return status;
}

uint32_t Succeed()
{
    Problem().clear();
    SystemError::SetLast(SystemError::kSuccess);
    return SystemError::kSuccess;
}

// An explicit choice wins; ByMachineRoot decides by the machine root.
bool UseDesktop()
{
    switch (ChosenBackend().load()) {
    case DesktopWallpaper::Backend::Desktop: return true;
    case DesktopWallpaper::Backend::Simulated: return false;
    case DesktopWallpaper::Backend::ByMachineRoot: break;
    }
    return MachinePaths::IsSystemRoot();
}

std::string Json(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // The file is written with one-space indentation.
    builder["indentation"] = " ";
    return Json::writeString(builder, value);
}

bool ParseJson(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // Only a JSON object counts; an array or a bare value fails just like a syntax error.
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject();
}

// A URI as the helper takes it: a scheme (letter, then letters, digits, "+-."), ":" and no control characters.
bool IsUri(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
        return false;
    }
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    // Scans the whole text, not just the scheme, so a tab or newline anywhere rejects it.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// ---- simulated desktop ----

uint32_t ReadSimulated(Json::Value& desktop)
{
    std::vector<uint8_t> bytes;
    const uint32_t status = AtomicFile::ReadRegular(DesktopWallpaper::SimulatedFile(), bytes, kReadLimit);
    // A missing file or folder means the simulated machine has no desktop, so it is reported as
    // kNotAvailable rather than as a file error.
    if (status == SystemError::kFileNotFound || status == SystemError::kPathNotFound) {
        return Fail(DesktopWallpaper::kNotAvailable, L"the simulated machine has no desktop");
    }
    if (status != SystemError::kSuccess) {
        return Fail(status, L"the simulated desktop cannot be read");
    }
    if (!ParseJson(std::string(bytes.begin(), bytes.end()), desktop)) {
        // A file that is not a JSON object is reported with the AtomicFile::kNotRegularFile
        // status.
        return Fail(AtomicFile::kNotRegularFile, L"the simulated desktop's file is damaged");
    }
    return SystemError::kSuccess;
}

uint32_t GetSimulated(DesktopWallpaper::State& state)
{
    Json::Value desktop;
    if (const uint32_t status = ReadSimulated(desktop); status != SystemError::kSuccess) {
        return status;
    }
    // Missing fields read as empty, and color becomes -1 when it is absent or not an int.
    state.picture = StringConv::Utf8ToWide(desktop.get("picture", "").asString());
    state.wallPaperStyle = StringConv::Utf8ToWide(desktop.get("wallPaperStyle", "").asString());
    state.tileWallpaper = StringConv::Utf8ToWide(desktop.get("tileWallpaper", "").asString());
    state.color = desktop.get("color", -1).isInt() ? desktop.get("color", -1).asInt() : -1;
    return Succeed();
}

uint32_t SetSimulated(const DesktopWallpaper::Change& change)
{
    Json::Value desktop;
    // Read, change, then replace: the file must already exist, and any field the change leaves
    // unset keeps its stored value.
    if (const uint32_t status = ReadSimulated(desktop); status != SystemError::kSuccess) {
        return status;
    }
    if (change.picture) {
        desktop["picture"] = StringConv::WideToUtf8(*change.picture);
    }
    if (change.wallPaperStyle) {
        desktop["wallPaperStyle"] = StringConv::WideToUtf8(*change.wallPaperStyle);
    }
    if (change.tileWallpaper) {
        desktop["tileWallpaper"] = StringConv::WideToUtf8(*change.tileWallpaper);
    }
    if (change.color) {
        // Only the low 24 bits are stored: 0x12345678 becomes 0x345678.
        desktop["color"] = *change.color & 0xFFFFFF;
    }
    const std::string text = Json(desktop) + "\n";
    const uint32_t status =
        AtomicFile::Replace(DesktopWallpaper::SimulatedFile(), std::vector<uint8_t>(text.begin(), text.end()), 0644);
    if (status != SystemError::kSuccess) {
        return Fail(status, L"the simulated desktop cannot be written");
    }
    return Succeed();
}

// ---- the desktop's setting through the helper ----

uint32_t RunHelper(const std::vector<std::string>& args, Json::Value& answer)
{
    ProcessLauncher::Options options;
    // A privileged caller runs the helper as the active console user; any other caller runs it as
    // itself, with its own environment.
    if (ProcessLauncher::IsPrivileged()) {
        // The setting lives behind the console user's session bus: only that user reaches it.
        const auto user = SessionUser::FindActive();
        if (!user) {
            return Fail(DesktopWallpaper::kNotAvailable, L"nobody is logged on at the console (no session)");
        }
        options = ProcessLauncher::ForUser(*user);
    } else {
        options.inheritEnvironment = true;
    }
    options.program = MachinePaths::ExecutableDir() + "/" + DesktopWallpaper::kHelperProgram;
    options.args = args;
    {
        std::lock_guard<std::mutex> lock(TestEnvironmentMutex());
        // Copied under the lock so a concurrent change for tests cannot alter the entries
        // mid-copy.
        options.extraEnvironment = TestEnvironment();
    }
    std::string output;
    int exitCode = -1;
    // If the run does not finish, the launcher's status is returned before any output is examined.
    const uint32_t status = ProcessLauncher::RunAndRead(options, output, exitCode);
    if (status != SystemError::kSuccess) {
        return Fail(status, StringConv::Utf8ToWide(std::string(DesktopWallpaper::kHelperProgram) + " did not run to the end"));
    }
    const bool parsed = ParseJson(output, answer);
    // Exit code 3 wins over the parse result. The helper's problem text is used if the output
    // parsed, and "not available" otherwise.
    if (exitCode == kHelperNotAvailable) {
        return Fail(DesktopWallpaper::kNotAvailable,
                    StringConv::Utf8ToWide(parsed ? answer.get("problem", "not available").asString() : "not available"));
    }
    // Any other nonzero exit, or output that is not a JSON object even with exit 0, becomes a
    // general failure.
    if (exitCode != 0 || !parsed) {
        return Fail(SystemError::kGenFailure,
                    StringConv::Utf8ToWide(std::string(DesktopWallpaper::kHelperProgram) + " failed (exit code " +
                                           std::to_string(exitCode) + ")" +
                                           (parsed ? ": " + answer.get("problem", "").asString() : std::string())));
    }
    return SystemError::kSuccess;
}

uint32_t GetDesktop(DesktopWallpaper::State& state)
{
    Json::Value answer;
    if (const uint32_t status = RunHelper({"get"}, answer); status != SystemError::kSuccess) {
        return status;
    }
    const std::string uri = answer.get("pictureUri", "").asString();
    const std::string options = answer.get("pictureOptions", "").asString();
    // Reset here too, so fields the helper does not report keep their defaults.
    state = DesktopWallpaper::State();
    // With no URI, or with options "none", there is no picture, and picture and style stay empty
    // while the colour is still read. A file URI becomes a path and any other URI is kept as it
    // is. Unknown options leave style and tile empty.
    if (!uri.empty() && options != "none") {
        const auto path = DesktopWallpaper::UriToPath(uri);
        state.picture = StringConv::Utf8ToWide(path ? *path : uri);
        DesktopWallpaper::OptionsToStyle(options, state.wallPaperStyle, state.tileWallpaper);
    }
    state.color = DesktopWallpaper::TextToColor(answer.get("primaryColor", "").asString());
    return Succeed();
}

uint32_t SetDesktop(const DesktopWallpaper::Change& change)
{
    std::vector<std::string> args = {"set"};
    std::string options;
    // A placement is computed only when style or tile changes. A missing tile counts as "0" and a
    // missing style as "", which matches no row, so changing the tile alone fails here.
    if (change.wallPaperStyle || change.tileWallpaper) {
        options = DesktopWallpaper::StyleToOptions(change.wallPaperStyle.value_or(L""), change.tileWallpaper.value_or(L"0"));
        if (options.empty()) {
            return Fail(SystemError::kInvalidParameter,
                        L"no picture placement for style " + change.wallPaperStyle.value_or(L"") + L" tile " +
                            change.tileWallpaper.value_or(L""));
        }
    }
    if (change.picture) {
        const std::string picture = StringConv::WideToUtf8(*change.picture);
        std::string uri;
        // An empty picture clears the wallpaper: options become "none", overriding any placement
        // computed above, and the URI passed is empty.
        if (picture.empty()) {
            options = "none";
        } else if (picture.front() == '/') {
            uri = DesktopWallpaper::PathToUri(picture);
        } else if (IsUri(picture)) {
            uri = picture;
        } else {
            return Fail(SystemError::kInvalidParameter, L"a picture is an absolute path or a URI: " + *change.picture);
        }
        args.push_back("--picture-uri");
        args.push_back(uri);
    }
    if (!options.empty()) {
        args.push_back("--picture-options");
        args.push_back(options);
    }
    if (change.color) {
        args.push_back("--primary-color");
        // Passed to the helper in "#rrggbb" form.
        args.push_back(DesktopWallpaper::ColorToText(*change.color));
    }
    Json::Value answer;
    if (const uint32_t status = RunHelper(args, answer); status != SystemError::kSuccess) {
        return status;
    }
    return Succeed();
}

struct StylePair {
    const wchar_t* style;
    const wchar_t* tile;
    const char* options;
};

// Each row pairs a style and tile with the helper's placement name. Style "0" appears twice, told
// apart by the tile value.
constexpr StylePair kStyles[] = {
    {L"0", L"0", "centered"}, {L"0", L"1", "wallpaper"}, {L"2", L"0", "stretched"},
    {L"6", L"0", "scaled"},   {L"10", L"0", "zoom"},     {L"22", L"0", "spanned"},
};

}  // namespace

void DesktopWallpaper::UseBackend(Backend backend) { ChosenBackend() = backend; }

void DesktopWallpaper::SetHelperEnvironmentForTesting(std::vector<std::string> entries)
{
    std::lock_guard<std::mutex> lock(TestEnvironmentMutex());
    TestEnvironment() = std::move(entries);
}

uint32_t DesktopWallpaper::Get(State& state)
{
    // Cleared first, so a failed Get leaves default values.
    state = State();
    return UseDesktop() ? GetDesktop(state) : GetSimulated(state);
}

uint32_t DesktopWallpaper::Set(const Change& change)
{
    return UseDesktop() ? SetDesktop(change) : SetSimulated(change);
}

std::wstring DesktopWallpaper::LastProblem() { return Problem(); }

std::string DesktopWallpaper::SimulatedFile() { return MachinePaths::Resolve("/run/norvane/desktop/wallpaper.json"); }

std::string DesktopWallpaper::PathToUri(const std::string& path)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

std::optional<std::string> DesktopWallpaper::UriToPath(const std::string& uri)
{
    const std::string scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) {
        return std::nullopt;
    }
    std::string rest = uri.substr(scheme.size());
    // "file://localhost/..." names this machine too.
    if (rest.compare(0, 9, "localhost") == 0) {
        rest.erase(0, 9);
    }
    if (rest.empty() || rest.front() != '/') {
        return std::nullopt;
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // A "%" must be followed by two hex digits; "%4" at the end or "%zz" gives nothing.
        if (i + 2 >= rest.size() || std::isxdigit(static_cast<unsigned char>(rest[i + 1])) == 0 ||
            std::isxdigit(static_cast<unsigned char>(rest[i + 2])) == 0) {
            return std::nullopt;
        }
        const char pair[3] = {rest[i + 1], rest[i + 2], '\0'};
        const char decoded = static_cast<char>(std::strtol(pair, nullptr, 16));
        // "%00" is rejected because a path cannot hold a NUL.
        if (decoded == '\0') {
            return std::nullopt;
        }
        path += decoded;
        i += 2;
    }
    return path;
}

std::string DesktopWallpaper::StyleToOptions(const std::wstring& style, const std::wstring& tile)
{
    for (const StylePair& pair : kStyles) {
        // Only "0" tells tiling apart; the other styles ignore the tile value.
        if (style == pair.style && (style != L"0" || tile == pair.tile)) {
            return pair.options;
        }
    }
    return std::string();
}

// "wallpaper" gives style "0" and tile "1". Unknown options clear both outputs and return false.
bool DesktopWallpaper::OptionsToStyle(const std::string& options, std::wstring& style, std::wstring& tile)
{
    for (const StylePair& pair : kStyles) {
        if (options == pair.options) {
            style = pair.style;
            tile = pair.tile;
            return true;
        }
    }
    style.clear();
    tile.clear();
    return false;
}

// Red is in the low byte, green next and blue third: 0x336699 gives "#996633". Eight chars fit
// "#", six digits and the terminator.
std::string DesktopWallpaper::ColorToText(int32_t color)
{
    char text[8];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x", static_cast<unsigned>(color & 0xFF),
                  static_cast<unsigned>((color >> 8) & 0xFF), static_cast<unsigned>((color >> 16) & 0xFF));
    return text;
}

// The inverse of ColorToText: "#996633" gives 0x336699, and "#abc" is first expanded to "aabbcc".
// Any other length or a non-hex digit gives -1.
int32_t DesktopWallpaper::TextToColor(const std::string& text)
{
    std::string digits;
    if (text.size() == 7 && text[0] == '#') {
        digits = text.substr(1);
    } else if (text.size() == 4 && text[0] == '#') {
        for (size_t i = 1; i < 4; ++i) {
            digits += std::string(2, text[i]);
        }
    } else {
        return -1;
    }
    for (char c : digits) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return -1;
        }
    }
    const long rgb = std::strtol(digits.c_str(), nullptr, 16);
    const int32_t r = static_cast<int32_t>((rgb >> 16) & 0xFF);
    const int32_t g = static_cast<int32_t>((rgb >> 8) & 0xFF);
    const int32_t b = static_cast<int32_t>(rgb & 0xFF);
    return (b << 16) | (g << 8) | r;
}

}  // namespace platform
