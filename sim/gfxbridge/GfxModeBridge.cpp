// The simulated machine's graphics-switching library. It keeps the hybrid
// graphics' performance type in <root>/var/lib/norvane/sim/gfx.json:
//   { "type": 3, "sets": 0 }
// ("sets" counts the SetPerformaceType calls). A machine that never set a type
// runs type 3. The export names are the maker's, spelling included.
#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"
#include "platform/SystemError.h"

#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kDefaultType = 3;
constexpr size_t kReadLimit = 4096;

std::mutex& StateMutex()
{
    static std::mutex m;
    return m;
}

std::string StatePath() { return platform::MachinePaths::Resolve("/var/lib/norvane/sim/gfx.json"); }

Json::Value ReadState()
{
    std::vector<uint8_t> bytes;
    Json::Value state(Json::objectValue);
    if (platform::AtomicFile::ReadRegular(StatePath(), bytes, kReadLimit) != platform::SystemError::kSuccess) {
        return state;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    Json::Value parsed;
    if (reader->parse(begin, begin + bytes.size(), &parsed, nullptr) && parsed.isObject()) {
        state = parsed;
    }
    return state;
}

bool WriteState(const Json::Value& state)
{
    const std::string dir = platform::MachinePaths::Resolve("/var/lib/norvane/sim");
    platform::MachinePaths::EnsureDirectory(dir, 0755);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    const std::string text = Json::writeString(builder, state) + "\n";
    return platform::AtomicFile::Replace(StatePath(), std::vector<uint8_t>(text.begin(), text.end()), 0644) ==
           platform::SystemError::kSuccess;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetPerformaceType()
{
    std::lock_guard<std::mutex> lock(StateMutex());
    const Json::Value state = ReadState();
    return state.get("type", kDefaultType).isInt() ? state.get("type", kDefaultType).asInt() : kDefaultType;
}

// 1 when the type was taken, 0 otherwise.
extern "C" __attribute__((visibility("default"))) int SetPerformaceType(int type)
{
    std::lock_guard<std::mutex> lock(StateMutex());
    Json::Value state = ReadState();
    state["type"] = type;
    state["sets"] = state.get("sets", 0).asInt() + 1;
    return WriteState(state) ? 1 : 0;
}
