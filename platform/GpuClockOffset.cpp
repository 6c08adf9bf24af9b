/*
 * Reads and rewrites the simulated machine's clock-offset table, a JSON object under the machine
 * root. Under the system root, Read reports a default, non-editable table and SetOffset refuses.
 * Both go through ReadSimulated, which also requires the two integer fields, so a partly valid
 * table is a general failure rather than zeros. SetOffset rereads the file before each write
 * instead of relying on an earlier Read.
 */
#include "platform/GpuClockOffset.h"

#include "platform/AtomicFile.h"
#include "platform/KernelFile.h"
#include "platform/MachinePaths.h"
#include "platform/SystemError.h"

#include <json/json.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace platform {

namespace {

uint32_t ReadSimulated(Json::Value& root)
{
    const std::string path = GpuClockOffset::SimulatedTablePath();
    // Checked apart from the read so that a missing table gives kFileNotFound, the "no table at
    // all" answer, while any other failure gives kGenFailure.
    if (access(path.c_str(), F_OK) != 0) {
        return SystemError::kFileNotFound;
    }
    std::string text;
    if (!KernelFile::ReadText(path, text, true)) {
        return SystemError::kGenFailure;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject() ||
        !root["maxOffsetKHz"].isInt() || !root["offsetKHz"].isInt()) {
        return SystemError::kGenFailure;
    }
    return SystemError::kSuccess;
}

}  // namespace

std::string GpuClockOffset::SimulatedTablePath() { return MachinePaths::Resolve("/run/norvane/gpu/pstates.json"); }

uint32_t GpuClockOffset::Read(Table& table)
{
    // Reset first so every early return, errors included, leaves the defaults: not editable, both
    // offsets 0.
    table = Table {};
    if (MachinePaths::IsSystemRoot()) {
        return SystemError::kSuccess;
    }
    Json::Value root;
    if (const uint32_t code = ReadSimulated(root); code != SystemError::kSuccess) {
        return code;
    }
    // "editable" is optional and defaults to false; the two integer fields were already checked by
    // ReadSimulated.
    table.editable = root.get("editable", false).asBool();
    table.maxOffsetKHz = root["maxOffsetKHz"].asInt();
    table.offsetKHz = root["offsetKHz"].asInt();
    return SystemError::kSuccess;
}

uint32_t GpuClockOffset::SetOffset(int offsetKHz)
{
    if (MachinePaths::IsSystemRoot()) {
        return SystemError::kNotSupported;
    }
    Json::Value root;
    if (const uint32_t code = ReadSimulated(root); code != SystemError::kSuccess) {
        return code;
    }
    if (!root.get("editable", false).asBool()) {
        return SystemError::kNotSupported;
    }
    // The range is inclusive: with maxOffsetKHz 200000, an offset of 200000 is accepted, while
    // 200001 or -1 give kInvalidParameter.
    if (offsetKHz < 0 || offsetKHz > root["maxOffsetKHz"].asInt()) {
        return SystemError::kInvalidParameter;
    }
    root["offsetKHz"] = offsetKHz;
    Json::StreamWriterBuilder writer;
    // Empty indentation writes the object on one line, and the appended newline ends the file; the
    // code from AtomicFile::Replace becomes the result.
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, root) + "\n";
    return AtomicFile::Replace(SimulatedTablePath(), std::vector<uint8_t>(text.begin(), text.end()), 0644);
}

}  // namespace platform
