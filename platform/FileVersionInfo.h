#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Version information of an executable. ELF files carry no version resource;
// ours carry it as the text "MAJOR.MINOR.BUILD.REVISION" in the section
// ".norvane_version" (see kSectionName), which this class reads from the
// section table. Other files have no version information.
class FileVersionInfo {
public:
    static constexpr const char* kSectionName = ".norvane_version";

    // Returns 0 with the four numbers, kNotFound when the file has no version
    // information, or another system error code (kFileNotFound, ...).
    static uint32_t Read(const std::string& path, uint32_t version[4]);
};

}  // namespace platform

// Puts a version into the executable that uses it, e.g.
// NORVANE_FILE_VERSION("1.0.0.0") at namespace scope in main.cpp.
#define NORVANE_FILE_VERSION(text)                                                  \
    extern "C" __attribute__((section(".norvane_version"), used)) const char        \
        kNorvaneFileVersion[] = text
