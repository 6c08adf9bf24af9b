/*
 * Loads numbered PNG pictures from one data directory through a process-wide singleton. Every
 * member is accessed under lock_. DirectoryLocked works out the directory lazily, once, unless a
 * test override is set. GetImage caches by id, and caches a file that fails to decode as null; an
 * id without a file is not cached. Decode reads without caching and holds the lock only to build
 * the path.
 */
#include "ui/toolkit/WtsImageLibrary.h"

#include "foundation/Logger.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"

#include <sys/stat.h>

namespace Wts {

namespace {

bool IsDirectory(const std::string& path)
{
    // st is zero-initialised. A failed stat counts as not a directory.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For example, id 12 gives "<dir>/12.png".
std::string FileOf(const std::string& dir, int id) { return dir + "/" + std::to_string(id) + ".png"; }

}  // namespace

WtsImageLibrary& WtsImageLibrary::Instance()
{
    // A function-local static, which C++11 initialises once even under concurrent first calls.
    static WtsImageLibrary library;
    return library;
}

// The caller must hold lock_. A missing directory is logged only on the first lookup; its path is
// still cached and returned.
std::string WtsImageLibrary::DirectoryLocked()
{
    if (!override_.empty()) {
        return override_;
    }
    if (!directory_) {
        directory_ = platform::MachinePaths::DataFilesDir() + "/images";
        if (!IsDirectory(*directory_)) {
            LogError(L"WtsImageLibrary - picture library missing: " + platform::StringConv::Utf8ToWide(*directory_));
        }
    }
    return *directory_;
}

std::string WtsImageLibrary::Directory()
{
    std::lock_guard<std::mutex> guard(lock_);
    return DirectoryLocked();
}

std::optional<QImage> WtsImageLibrary::Decode(int id)
{
    // The lock covers only the path lookup, so reading and decoding the file do not block other
    // threads.
    std::string path;
    {
        std::lock_guard<std::mutex> guard(lock_);
        path = FileOf(DirectoryLocked(), id);
    }
    struct stat st {};
    // A negative id, a missing path or a non-regular file yields nullopt.
    if (id < 0 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    QImage image;
    image.load(QString::fromStdString(path), "PNG");
    return image;
}

// Holds the lock for the whole lookup and decode. The returned pointer stays valid until Unload or
// SetDirectoryForTesting clears the cache, because unique_ptr keeps the QImage's address fixed
// while the map grows.
const QImage* WtsImageLibrary::GetImage(int id)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = cache_.find(id);
    if (it != cache_.end()) {
        return it->second.get();
    }
    const std::string path = FileOf(DirectoryLocked(), id);
    struct stat st {};
    if (id < 0 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    auto image = std::make_unique<QImage>();
    // A failed decode is stored as null, so later calls return null without trying the file again.
    if (!image->load(QString::fromStdString(path), "PNG")) {
        LogError(L"WtsImageLibrary::GetImage - cannot decode " + platform::StringConv::Utf8ToWide(path));
        image.reset();
    }
    const QImage* result = image.get();
    cache_.emplace(id, std::move(image));
    return result;
}

void WtsImageLibrary::Unload()
{
    std::lock_guard<std::mutex> guard(lock_);
    cache_.clear();
}

size_t WtsImageLibrary::CachedCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return cache_.size();
}

void WtsImageLibrary::SetDirectoryForTesting(const std::string& dir)
{
    std::lock_guard<std::mutex> guard(lock_);
    override_ = dir;
    // Cached pictures belong to the previous directory, so the cache is emptied.
    cache_.clear();
}

}  // namespace Wts
