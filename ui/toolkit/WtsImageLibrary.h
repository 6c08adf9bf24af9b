#pragma once

#include <QImage>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Wts {

// The picture library: PNG files named "<id>.png" in the "images" directory
// beside the executable, read as data. Pictures are decoded once per process
// and kept until Unload; the cache is guarded by one lock because windows of
// more than one thread may ask.
class WtsImageLibrary {
public:
    static WtsImageLibrary& Instance();

    // The cached picture or the freshly decoded one; null for an id without a
    // file (not cached, so a later file is found) and for a file that does not
    // decode (cached as null).
    const QImage* GetImage(int id);
    // Decodes the file of id without caching (the host's own cache uses it).
    std::optional<QImage> Decode(int id);
    void Unload();

    std::string Directory();
    size_t CachedCount();
    // Tests: another directory (empty restores the default); empties the cache.
    void SetDirectoryForTesting(const std::string& dir);

private:
    WtsImageLibrary() = default;
    std::string DirectoryLocked();

    std::mutex lock_;
    std::optional<std::string> directory_;
    std::string override_;
    std::map<int, std::unique_ptr<QImage>> cache_;
};

}  // namespace Wts
