/*
 * Reads an executable's version by opening it, walking its 64-bit ELF section headers to find the
 * section named kSectionName, and parsing that section's text as four dot-separated numbers.
 * ReadSection caps every size it takes from the file before reading, and a malformed header, a
 * missing section or unparsable text all come back as kNotFound; only a failed open reports its
 * errno.
 */
#include "platform/FileVersionInfo.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool ReadAt(int fd, uint64_t offset, void* buf, size_t size)
{
    // A short read counts as failure, so a truncated file is rejected rather than partly read.
    return pread(fd, buf, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// "a.b.c.d" with four decimal numbers, each fitting 16 bits as a version part does.
bool ParseVersion(const std::string& text, uint32_t version[4])
{
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = pos;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        if (end == pos || end - pos > 5) {
            return false;
        }
        unsigned long v = std::stoul(text.substr(pos, end - pos));
        if (v > 65535) {
            return false;
        }
        version[i] = static_cast<uint32_t>(v);
        if (i < 3) {
            if (end >= text.size() || text[end] != '.') {
                return false;
            }
            pos = end + 1;
        } else if (end != text.size()) {
            return false;
        }
    }
    return true;
}

uint32_t ReadSection(int fd, std::string& content)
{
    Elf64_Ehdr eh {};
    // Only 64-bit ELF with standard-size section headers and a name-table index inside the table
    // gets through; the 4096 cap bounds the allocation below.
    if (!ReadAt(fd, 0, &eh, sizeof(eh)) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
        eh.e_shnum > 4096 || eh.e_shstrndx >= eh.e_shnum) {
        return SystemError::kNotFound;  // not one of our executables
    }
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(fd, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
        return SystemError::kNotFound;
    }
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > (1u << 20)) {
        return SystemError::kNotFound;
    }
    // The extra zero byte ends the last name even when the table itself is not terminated, so
    // strcmp stays inside the buffer.
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!ReadAt(fd, names.sh_offset, nameTable.data(), names.sh_size)) {
        return SystemError::kNotFound;
    }
    for (const auto& s : sections) {
        if (s.sh_name >= names.sh_size || std::strcmp(&nameTable[s.sh_name], FileVersionInfo::kSectionName) != 0) {
            continue;
        }
        // A NOBITS section has no bytes in the file, and the 64-byte cap bounds the text read.
        if (s.sh_type == SHT_NOBITS || s.sh_size == 0 || s.sh_size > 64) {
            return SystemError::kNotFound;
        }
        std::string text(s.sh_size, '\0');
        if (!ReadAt(fd, s.sh_offset, text.data(), s.sh_size)) {
            return SystemError::kNotFound;
        }
        // The section holds a C string with its terminator, so the text is cut at the first zero
        // byte.
        text.resize(std::strlen(text.c_str()));
        content = text;
        return SystemError::kSuccess;
    }
    return SystemError::kNotFound;
}

}  // namespace

uint32_t FileVersionInfo::Read(const std::string& path, uint32_t version[4])
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    struct stat st {};
    std::string content;
    uint32_t rc = (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? ReadSection(fd, content) : SystemError::kNotFound;
    close(fd);
    if (rc != SystemError::kSuccess) {
        return rc;
    }
    return ParseVersion(content, version) ? SystemError::kSuccess : SystemError::kNotFound;
}

}  // namespace platform
