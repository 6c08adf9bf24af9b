/*
 * Finds the program that handles a URI scheme by reading desktop entries in the machine root's
 * applications directory. SchemeOf takes the scheme out of a URI and lowercases it. ProgramFor
 * turns the scheme into the mime type x-scheme-handler/<scheme>, reads each .desktop file in name
 * order, and hands the text to ProgramOfEntry. ProgramOfEntry returns the entry's Exec program
 * only when the [Desktop Entry] group lists that mime type and the program resolves to an
 * executable. The first entry in sorted order that yields a program wins.
 */
#include "platform/UriSchemeHandler.h"

#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"
#include "platform/ProcessLauncher.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Size limit passed to ReadRegular for each entry; an entry whose read does not succeed is
// skipped, not parsed.
constexpr size_t kMaxEntry = 64 * 1024;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The Exec program of a desktop entry that lists mime (its [Desktop Entry] group only).
std::string ProgramOfEntry(const std::string& text, const std::string& mime)
{
    std::istringstream in(text);
    std::string line;
    bool inGroup = false;
    bool handles = false;
    std::string exec;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) {
            continue;
        }
        // MimeType values are compared in lowercase against mime, which the caller has already
        // lowercased; a trailing ';' adds no empty value.
        if (line.rfind("MimeType=", 0) == 0) {
            std::istringstream types(line.substr(9));
            for (std::string type; std::getline(types, type, ';');) {
                handles = handles || Lower(type) == mime;
            }
        } else if (line.rfind("Exec=", 0) == 0) {
            // A later Exec line in the group replaces an earlier one.
            exec = line.substr(5);
        }
    }
    if (!handles || exec.empty()) {
        return std::string();
    }
    // The first word, unquoted.
    std::string program;
    // A quoted program runs to the next quote, or to the end when the quote is never closed:
    // Exec="/opt/my app/run" %u gives /opt/my app/run.
    if (exec[0] == '"') {
        const size_t end = exec.find('"', 1);
        program = exec.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        program = exec.substr(0, exec.find(' '));
    }
    if (program.empty()) {
        return std::string();
    }
    // An absolute path is used as it stands when it is executable; a bare name is left to
    // ProcessLauncher::FindProgram.
    if (program[0] == '/') {
        return access(program.c_str(), X_OK) == 0 ? program : std::string();
    }
    return ProcessLauncher::FindProgram(program);
}

}  // namespace

std::string UriSchemeHandler::SchemeOf(const std::string& uri)
{
    const size_t colon = uri.find(':');
    // A scheme must start with a letter and use only letters, digits, '+', '-' and '.': Mailto:x
    // gives mailto, while :x and 1a:x give empty.
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(uri[0]))) {
        return std::string();
    }
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(uri[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return std::string();
        }
    }
    return Lower(uri.substr(0, colon));
}

std::string UriSchemeHandler::ProgramFor(const std::string& scheme)
{
    if (scheme.empty()) {
        return std::string();
    }
    const std::string dir = MachinePaths::Resolve("/usr/share/applications");
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return std::string();
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
            names.push_back(name);
        }
    }
    closedir(d);
    // Sorting makes the choice repeatable when several entries claim the scheme, because readdir
    // returns names in no set order.
    std::sort(names.begin(), names.end());
    const std::string mime = "x-scheme-handler/" + Lower(scheme);
    for (const std::string& name : names) {
        std::vector<uint8_t> bytes;
        if (AtomicFile::ReadRegular(dir + "/" + name, bytes, kMaxEntry) != SystemError::kSuccess) {
            continue;
        }
        const std::string program = ProgramOfEntry(std::string(bytes.begin(), bytes.end()), mime);
        if (!program.empty()) {
            return program;
        }
    }
    return std::string();
}

}  // namespace platform
