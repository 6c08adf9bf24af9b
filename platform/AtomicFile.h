#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The identity of a file: its device and inode. A name that got another file
// (by rename, or deleted and made again) has another identity.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// Whole-file reads and crash-safe replacement: the new content is written to a
// temporary file in the same directory, flushed, and renamed over the target,
// so a reader sees either the old or the new file, never a part of one.
//
// Only regular files are read: a FIFO, device, socket or directory in the
// place of a file is never opened for reading in a way that could wait, nor
// read, and a read stops at a size limit instead of taking all memory.
class AtomicFile {
public:
    // Codes besides the errno-based ones:
    static constexpr uint32_t kNotRegularFile = 13;  // "The data is invalid.": a FIFO, device, link (when not followed) ...
    static constexpr uint32_t kTooLarge = 122;       // larger than the read limit
    static constexpr size_t kDefaultReadLimit = size_t{64} << 20;

    // Reads the whole file, following symbolic links; returns 0, or a system
    // error code (kFileNotFound when absent, kNotRegularFile, kTooLarge).
    static uint32_t ReadAll(const std::string& path, std::vector<uint8_t>& out);
    // As ReadAll for a file in a directory other accounts can write: a
    // symbolic link is not followed (kNotRegularFile) and at most maxBytes are
    // read. A read that ends before the size the file had when it was opened
    // (cut or rewritten in place meanwhile) fails with kIoDevice. id, when
    // given, receives the identity of the file read.
    static uint32_t ReadRegular(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes,
                                FileId* id = nullptr);

    // Replaces path with bytes. A new file gets newFileMode; an existing regular
    // file's mode and group are kept (a link is not followed for them).
    // Returns 0 or a system error code.
    static uint32_t Replace(const std::string& path, const std::vector<uint8_t>& bytes,
                            unsigned newFileMode = 0664);

    // Moves what stands at path (a damaged file, a link, a FIFO...) out of the
    // way, unread, to "<path>.rejected-<date>-<time>[-n]", never over another
    // file; aside receives that name. Returns 0 or a system error code.
    static uint32_t PutAside(const std::string& path, std::string& aside);

    // Gives the new file its owner, group and mode through its descriptor;
    // returns 0 or a system error code.
    using Prepare = std::function<uint32_t(int fd)>;
    // Replace for a directory other accounts can write: prepare runs on the
    // temporary file's descriptor before its rename, so nothing is ever changed
    // by name. After the rename the name must hold that very file; when someone
    // swapped the temporary in the meantime, the call fails with kAccessDenied.
    // written, when given, receives the identity of the file put in place.
    static uint32_t Replace(const std::string& path, const std::vector<uint8_t>& bytes, const Prepare& prepare,
                            FileId* written = nullptr);
};

}  // namespace platform
