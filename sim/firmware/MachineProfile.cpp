#include "sim/firmware/MachineProfile.h"

#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"

#include <memory>

namespace {

bool ValidProfileName(const std::string& name)
{
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string MachineProfile::ProfileDir() { return platform::MachinePaths::ExecutableDir() + "/machines"; }

bool MachineProfile::Load(const std::string& nameOrPath, MachineProfile& profile, std::string& error)
{
    std::string path;
    if (nameOrPath.find('/') != std::string::npos) {
        path = nameOrPath;
    } else if (ValidProfileName(nameOrPath)) {
        path = ProfileDir() + "/" + nameOrPath + ".json";
    } else {
        error = "invalid profile name \"" + nameOrPath + "\"";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (platform::AtomicFile::ReadAll(path, bytes) != 0) {
        error = "cannot read machine profile " + path;
        return false;
    }
    if (!Parse(std::string(bytes.begin(), bytes.end()), profile, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool MachineProfile::Parse(const std::string& text, MachineProfile& profile, std::string& error)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errs;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errs) || !root.isObject()) {
        error = "not a JSON object: " + errs;
        return false;
    }
    MachineProfile p;
    p.name = root.get("name", "").asString();
    if (!ValidProfileName(p.name)) {
        error = "missing or invalid \"name\"";
        return false;
    }
    p.description = root.get("description", "").asString();
    const Json::Value& power = root["power"];
    if (power.isObject()) {
        p.ac = power.get("ac", true).asBool();
        p.batteryPercent = power.get("batteryPercent", 80).asInt();
        p.batteryTemperature = power.get("batteryTemperature", 30).asInt();
        p.modernStandby = power.get("modernStandby", false).asBool();
    }
    p.chassisType = root.get("chassisType", 10).asInt();
    if (p.chassisType < 1 || p.chassisType > 255) {
        error = "\"chassisType\" must be 1 to 255";
        return false;
    }
    if (p.batteryPercent < 0 || p.batteryPercent > 100) {
        error = "\"batteryPercent\" must be 0 to 100";
        return false;
    }
    for (const auto& code : root["enableCodes"]) {
        if (!code.isIntegral() || code.asInt() < 0 || code.asInt() > 0xFF) {
            error = "\"enableCodes\" holds function codes 0 to 255";
            return false;
        }
        p.enableCodes.insert(static_cast<uint8_t>(code.asInt()));
    }
    if (root.isMember("features")) {
        if (!root["features"].isObject()) {
            error = "\"features\" must be an object";
            return false;
        }
        p.features = root["features"];
    }
    profile = std::move(p);
    return true;
}
