#include "platform/AudioEffectEngine.h"

#include "platform/MachinePaths.h"

#include <json/json.h>

namespace platform {

namespace {

std::string SocketPath() { return MachinePaths::RuntimeDir() + "/audio/effect.sock"; }

// One request line and its answer line on the object's connection; false when either failed.
bool Exchange(const LocalSocket& connection, const Json::Value& request, Json::Value& answer)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string line = Json::writeString(writer, request) + "\n";
    const auto deadline = LocalSocket::Clock::now() + std::chrono::milliseconds(AudioEffectEngine::kTimeoutMs);
    if (connection.WriteAll(line.data(), line.size(), deadline) != 0) {
        return false;
    }
    std::string text;
    char c = 0;
    while (text.size() < 4096 && connection.ReadExact(&c, 1, deadline) == 0 && c != '\n') {
        text.push_back(c);
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    return c == '\n' && reader->parse(text.data(), text.data() + text.size(), &answer, &errs) && answer.isObject() &&
           answer["hr"].isUInt();
}

}  // namespace

std::unique_ptr<AudioEffectEngine> AudioEffectEngine::Create(const std::string& iid, uint32_t* hr)
{
    uint32_t result = kClassNotRegistered;
    std::unique_ptr<AudioEffectEngine> object;
    // An installed machine has no effect engine of ours.
    LocalSocket connection;
    if (!MachinePaths::IsSystemRoot() && LocalSocket::Connect(SocketPath(), kTimeoutMs, connection) == 0) {
        Json::Value request;
        request["clsid"] = kClsid;
        request["iid"] = iid;
        Json::Value answer;
        result = Exchange(connection, request, answer) ? answer["hr"].asUInt() : kFail;
        if (result == 0) {
            object.reset(new AudioEffectEngine(std::move(connection)));
        }
    }
    if (hr != nullptr) {
        *hr = result;
    }
    return object;
}

uint32_t AudioEffectEngine::Call(int method, int value, int* out)
{
    Json::Value request;
    request["method"] = method;
    request["value"] = value;
    Json::Value answer;
    if (!Exchange(connection_, request, answer)) {
        return kFail;
    }
    if (out != nullptr && answer["value"].isInt()) {
        *out = answer["value"].asInt();
    }
    return answer["hr"].asUInt();
}

}  // namespace platform
