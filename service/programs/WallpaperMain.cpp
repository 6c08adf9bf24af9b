// NorvaneSystemSupportWallpaper: reads or changes the desktop background of
// the session it runs in, through GSettings ("org.gnome.desktop.background").
// The service starts it as the console user in that user's environment; it
// answers with one JSON object on standard output.
//
//   NorvaneSystemSupportWallpaper get
//     {"pictureUri": ..., "pictureUriDark": ..., "pictureOptions": ..., "primaryColor": ...}
//   NorvaneSystemSupportWallpaper set [--picture-uri URI] [--picture-options OPTIONS] [--primary-color #rrggbb]
//     {"ok": true}; the picture goes to both picture keys
//
// Exit codes: 0 done, 2 usage, 3 the setting is not there (no schema, no
// session bus), 1 anything else ({"problem": ...}). Every value arrives as a
// typed argument and is set as a string: nothing is parsed as GVariant text.
#include "platform/FileVersionInfo.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

NORVANE_FILE_VERSION("1.0.0.0");

namespace {

constexpr const char* kSchema = "org.gnome.desktop.background";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotAvailable = 3;

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

int Problem(int code, const std::string& problem)
{
    std::printf("{\"problem\": %s}\n", JsonString(problem).c_str());
    return code;
}

bool ValidUri(const std::string& uri)
{
    for (unsigned char c : uri) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return uri.empty() || g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
}

bool ValidColor(const std::string& color)
{
    if (color.size() != 7 || color[0] != '#') {
        return false;
    }
    for (size_t i = 1; i < color.size(); ++i) {
        if (g_ascii_isxdigit(color[i]) == 0) {
            return false;
        }
    }
    return true;
}

// The setting of this session; nullptr (with the problem written) when it is not there.
GSettings* OpenSettings(int& code)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source != nullptr ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    if (schema == nullptr) {
        code = Problem(kExitNotAvailable, std::string("no schema ") + kSchema);
        return nullptr;
    }
    for (const char* key : {"picture-uri", "picture-uri-dark", "picture-options", "primary-color"}) {
        if (g_settings_schema_has_key(schema, key) == 0) {
            g_settings_schema_unref(schema);
            code = Problem(kExitNotAvailable, std::string("the schema has no key ") + key);
            return nullptr;
        }
    }
    g_settings_schema_unref(schema);
    // The user's own store is reached over the session bus unless a file store is chosen.
    const char* backend = g_getenv("GSETTINGS_BACKEND");
    const bool fileStore = backend != nullptr && (std::strcmp(backend, "keyfile") == 0 || std::strcmp(backend, "memory") == 0);
    if (!fileStore) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            code = Problem(kExitNotAvailable, std::string("no session bus: ") + (error != nullptr ? error->message : ""));
            g_clear_error(&error);
            return nullptr;
        }
        g_object_unref(bus);
    }
    return g_settings_new(kSchema);
}

std::string GetString(GSettings* settings, const char* key)
{
    gchar* value = g_settings_get_string(settings, key);
    std::string out = value != nullptr ? value : "";
    g_free(value);
    return out;
}

int Get()
{
    int code = kExitOk;
    GSettings* settings = OpenSettings(code);
    if (settings == nullptr) {
        return code;
    }
    std::printf("{\"pictureUri\": %s, \"pictureUriDark\": %s, \"pictureOptions\": %s, \"primaryColor\": %s}\n",
                JsonString(GetString(settings, "picture-uri")).c_str(),
                JsonString(GetString(settings, "picture-uri-dark")).c_str(),
                JsonString(GetString(settings, "picture-options")).c_str(),
                JsonString(GetString(settings, "primary-color")).c_str());
    g_object_unref(settings);
    return kExitOk;
}

int Set(const std::vector<std::string>& args)
{
    const std::string* uri = nullptr;
    const std::string* options = nullptr;
    const std::string* color = nullptr;
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            return Problem(kExitUsage, "a value is missing after " + args[i]);
        }
        if (args[i] == "--picture-uri") {
            uri = &args[i + 1];
        } else if (args[i] == "--picture-options") {
            options = &args[i + 1];
        } else if (args[i] == "--primary-color") {
            color = &args[i + 1];
        } else {
            return Problem(kExitUsage, "unknown option " + args[i]);
        }
    }
    if (uri != nullptr && !ValidUri(*uri)) {
        return Problem(kExitUsage, "not a URI");
    }
    if (color != nullptr && !ValidColor(*color)) {
        return Problem(kExitUsage, "not a colour #rrggbb");
    }
    int code = kExitOk;
    GSettings* settings = OpenSettings(code);
    if (settings == nullptr) {
        return code;
    }
    bool done = true;
    if (options != nullptr) {
        // An enumerated key takes only its nicks: anything else is refused here.
        done = g_settings_set_string(settings, "picture-options", options->c_str()) != 0;
    } else if (uri != nullptr && !uri->empty() && GetString(settings, "picture-options") == "none") {
        // A picture without a placement would not show.
        done = g_settings_set_string(settings, "picture-options", "zoom") != 0;
    }
    if (done && uri != nullptr) {
        done = g_settings_set_string(settings, "picture-uri", uri->c_str()) != 0 &&
               g_settings_set_string(settings, "picture-uri-dark", uri->c_str()) != 0;
    }
    if (done && color != nullptr) {
        done = g_settings_set_string(settings, "primary-color", color->c_str()) != 0;
    }
    g_settings_sync();
    g_object_unref(settings);
    if (!done) {
        return Problem(kExitFailed, "the setting refused a value");
    }
    std::printf("{\"ok\": true}\n");
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "get") {
        return Get();
    }
    if (!args.empty() && args[0] == "set") {
        return Set(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    std::fputs("usage: NorvaneSystemSupportWallpaper get | set [--picture-uri URI] [--picture-options OPTIONS] "
               "[--primary-color #rrggbb]\n",
               stderr);
    return kExitUsage;
}
