#pragma once

#include "tests/support/TestMachineRoot.h"

#include <cstdlib>
#include <string>
#include <vector>

// GIO's keyfile store for the desktop background of a test: a compiled copy
// of the schema's keys under the test root and the helper program's
// environment that uses it (and nothing of the machine's own).
namespace testsupport {

// The keys of "org.gnome.desktop.background" this system uses, as the desktop's schema has them.
inline constexpr const char* kBackgroundSchemaXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<schemalist>
  <enum id="org.gnome.desktop.GDesktopBackgroundStyle">
    <value nick="none" value="0"/>
    <value nick="wallpaper" value="1"/>
    <value nick="centered" value="2"/>
    <value nick="scaled" value="3"/>
    <value nick="stretched" value="4"/>
    <value nick="zoom" value="5"/>
    <value nick="spanned" value="6"/>
  </enum>
  <schema id="org.gnome.desktop.background" path="/org/gnome/desktop/background/">
    <key name="picture-options" enum="org.gnome.desktop.GDesktopBackgroundStyle">
      <default>'zoom'</default>
    </key>
    <key name="picture-uri" type="s">
      <default>'file:///usr/share/backgrounds/default.png'</default>
    </key>
    <key name="picture-uri-dark" type="s">
      <default>'file:///usr/share/backgrounds/default.png'</default>
    </key>
    <key name="primary-color" type="s">
      <default>'#023c88'</default>
    </key>
  </schema>
</schemalist>
)";


// Writes the schema into dir and compiles it there; false when that failed.
inline bool CompileBackgroundSchema(const std::string& dir)
{
    WriteFileBytes(dir + "/org.gnome.desktop.background.gschema.xml", kBackgroundSchemaXml);
    return std::system(("glib-compile-schemas '" + dir + "'").c_str()) == 0;
}

// The environment entries for NorvaneSystemSupportWallpaper: the keyfile store under config.
inline std::vector<std::string> KeyFileEnvironment(const TestMachineRoot& root, const std::string& schemas,
                                                   const std::string& config)
{
    return {"GSETTINGS_BACKEND=keyfile", "GSETTINGS_SCHEMA_DIR=" + schemas, "XDG_CONFIG_HOME=" + config,
            // Only the schema under the root: not the machine's own.
            "XDG_DATA_DIRS=" + root.Resolve("/usr/share")};
}

}  // namespace testsupport
