/*
 * Implements the norvanectl commands by sending one JSON request per step to the system-support
 * service's pipe, then turning the outcome into text or JSON on out_ and an exit code. Run
 * separates options from words and hands the command to List, Get, Set or Custom. Each of these
 * resolves a feature name to a module type and then calls Ask, which owns the transport and its
 * error messages, or Query, which chains the Support, GetOnOff and GetValue requests into a State.
 * The json_ flag that Run sets decides how PrintState, PrintOne and Custom format results, so it
 * must be set before any command runs.
 */
#include "tools/norvanectl/NorvaneCtl.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "messaging/SerializeUtil.h"
#include "modules/framework/ModuleNameTable.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <json/writer.h>

#include <cctype>
#include <climits>
#include <cstring>

using platform::StringConv;
using platform::SystemError;

namespace {

// The full help text that Usage prints; the exit codes it lists are the kExit constants of
// NorvaneCtl.
const char* const kUsage =
    "usage: norvanectl [--json] [--verbose] COMMAND\n"
    "  list                          every feature: name, supported, on/off, value\n"
    "  get NAME                      one feature\n"
    "  set NAME on|off|NUMBER        switch a feature, or set its level or mode\n"
    "  custom NAME KEY [VALUE]       a feature's custom request; prints its answer\n"
    "  help                          this text\n"
    "NAME is a feature name as \"norvanectl list\" shows it (any case) or its number.\n"
    "set reads the feature back: a value that did not take is a failure.\n"
    "Options: --json prints JSON; --verbose prints the diagnostic log.\n"
    "Exit codes: 0 done, 1 failed (also: the value did not take, the feature refused the\n"
    "            custom key), 2 usage, 3 service not running, 4 permission denied,\n"
    "            5 unknown feature name, 6 not supported on this machine (or the feature\n"
    "            has no such operation).\n";

std::string Utf8(const std::wstring& text) { return StringConv::WideToUtf8(text); }

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// would be undefined behaviour.
std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Accepts a whole string as a decimal int with an optional sign and rejects any other character,
// including spaces. The 11-character limit fits a sign and ten digits, so the long long cannot
// overflow before the range check, whose largest value is 9999999999. For example, "-2147483648"
// passes and "2147483648" fails. Empty text and a lone sign fail, and out is left unchanged on any
// failure.
bool ParseInt(const std::string& text, int& out)
{
    if (text.empty() || text.size() > 11) {
        return false;
    }
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    long long v = 0;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') {
            return false;
        }
        v = v * 10 + (text[k] - '0');
    }
    // The sign is applied only after all digits are summed, so the range check sees the true
    // signed value.
    v = text[0] == '-' ? -v : v;
    if (v < INT_MIN || v > INT_MAX) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

void PrintJson(FILE* out, const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::fprintf(out, "%s\n", Json::writeString(builder, value).c_str());
}

// 1 prints as "on" and 0 as "off"; any other value, including the State default of -1 for an
// unread value, prints as a dash.
std::string OnOffText(int onOff) { return onOff == 1 ? "on" : onOff == 0 ? "off" : "-"; }

}  // namespace

// Text that parses as a number is never looked up as a name. Valid numbers run from 1 to
// kModuleTypeCount - 1, so 0 or an out-of-range number gives -1. Otherwise each type's name is
// compared case-insensitively in turn, and the first match wins.
int NorvaneCtl::ResolveModule(const std::string& name)
{
    int number = 0;
    if (ParseInt(name, number)) {
        return number >= 1 && number < ModuleNameTable::kModuleTypeCount ? number : -1;
    }
    const std::string wanted = Lower(name);
    for (int type = 1; type < ModuleNameTable::kModuleTypeCount; ++type) {
        if (Lower(Utf8(ModuleNameTable::ModuleTypeName(type))) == wanted) {
            return type;
        }
    }
    return -1;
}

// For kExitUsage only the short hint is printed, because the caller has already written what was
// wrong; any other code prints the full text. The code is returned so that callers can write
// return Usage(...).
int NorvaneCtl::Usage(FILE* to, int code)
{
    if (code == kExitUsage) {
        // A usage error: one line of help after the line that said what was wrong.
        std::fputs("Try \"norvanectl --help\" for the commands and exit codes.\n", to);
        return code;
    }
    std::fputs(kUsage, to);
    return code;
}

// Options may appear anywhere among the words. Whichever comes first, a help option (exit 0) or an
// unknown double-dash option (exit 2), returns at once. A single-dash word other than -h is kept
// as a word. Commands are matched on their exact word count, so an extra or a missing argument is
// a usage error.
int NorvaneCtl::Run(const std::vector<std::string>& args)
{
    std::vector<std::string> words;
    bool verbose = false;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json_ = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--help" || arg == "-h" || arg == "help") {
            return Usage(out_, kExitOk);
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            std::fprintf(err_, "norvanectl: unknown option %s\n", arg.c_str());
            return Usage(err_, kExitUsage);
        } else {
            words.push_back(arg);
        }
    }
    // The pipe layer's diagnostics are for --verbose; errors are reported here in plain words.
    Logger::SetLevel(verbose ? Logger::kLevelDebug : Logger::kLevelError + 1);

    if (words.empty()) {
        std::fprintf(err_, "norvanectl: no command\n");
        return Usage(err_, kExitUsage);
    }
    const std::string& command = words[0];
    if (command == "list" && words.size() == 1) {
        return List();
    }
    if (command == "get" && words.size() == 2) {
        return Get(words[1]);
    }
    if (command == "set" && words.size() == 3) {
        return Set(words[1], words[2]);
    }
    if (command == "custom" && (words.size() == 3 || words.size() == 4)) {
        return Custom(words[1], words[2], words.size() == 4 ? words[3] : std::string());
    }
    std::fprintf(err_, "norvanectl: unknown command or wrong number of arguments: %s\n", command.c_str());
    return Usage(err_, kExitUsage);
}

// Sets the module and function, and clears any answer left from an earlier call so that a reused
// request cannot pass on a stale answer. Transport failures become exit codes: a missing pipe
// gives 3, access denied gives 4 and any other nonzero status gives 1. The answer must then be "1"
// or "0". "0" still returns ok so that Set and Custom can report the refusal in their own words.
// The request's other fields travel as the caller set them.
int NorvaneCtl::Ask(int type, const wchar_t* function, MsgEngine& request)
{
    request.module = ModuleNameTable::ModuleTypeName(type);
    request.function = function;
    request.received.clear();
    const std::wstring pipe = PipeName::FromReceiver(EventHelper::kServiceReceiver);
    const uint32_t status = MsgSender::SendJson(pipe, request);
    if (status == SystemError::kFileNotFound) {
        std::fprintf(err_, "norvanectl: the system-support service is not running (nothing listens at %s)\n",
                     PipeName::ConnectPaths(pipe).front().c_str());
        return kExitNotRunning;
    }
    if (status == SystemError::kAccessDenied) {
        std::fprintf(err_,
                     "norvanectl: permission denied: the system-support service serves root and the members "
                     "of the \"norvane\" group\n");
        return kExitPermission;
    }
    if (status != 0) {
        std::fprintf(err_, "norvanectl: the request to the system-support service failed: %s\n",
                     Utf8(SystemError::MessageText(status)).c_str());
        return kExitFailed;
    }
    // "0": the module refused a custom key, which the caller reports.
    if (request.received != L"1" && request.received != L"0") {
        std::fprintf(err_, "norvanectl: the system-support service did not take the request (see its log)\n");
        return kExitFailed;
    }
    return kExitOk;
}

// Asks Support first. An unsupported feature returns ok with onOff and value left at -1, which the
// printers show as dashes. Otherwise GetOnOff and then GetValue are sent, and each result is read
// from dataValue. The first failing request stops the chain and its code is returned.
int NorvaneCtl::Query(int type, State& state)
{
    state.type = type;
    state.name = ModuleNameTable::ModuleTypeName(type);
    MsgEngine request;
    if (int rc = Ask(type, L"Support", request); rc != kExitOk) {
        return rc;
    }
    state.supported = EventHelper::TextToInt(request.dataValue) == 1;
    if (!state.supported) {
        return kExitOk;
    }
    if (int rc = Ask(type, L"GetOnOff", request); rc != kExitOk) {
        return rc;
    }
    state.onOff = EventHelper::TextToInt(request.dataValue);
    if (int rc = Ask(type, L"GetValue", request); rc != kExitOk) {
        return rc;
    }
    state.value = EventHelper::TextToInt(request.dataValue);
    return kExitOk;
}

namespace {

// onOff becomes a boolean only for a supported feature that answered 0 or 1, and value becomes a
// number only for a supported feature whose value is not -1. Otherwise both are null, so JSON
// shows null wherever the table shows a dash.
Json::Value StateJson(int type, const std::wstring& name, bool supported, int onOff, int value)
{
    Json::Value v(Json::objectValue);
    v["type"] = type;
    v["name"] = Utf8(name);
    v["supported"] = supported;
    v["onOff"] = supported && (onOff == 0 || onOff == 1) ? Json::Value(onOff == 1) : Json::Value();
    v["value"] = supported && value != -1 ? Json::Value(value) : Json::Value();
    return v;
}

}  // namespace

// Uses the same column widths as PrintState so that the rows line up under the header.
void NorvaneCtl::PrintHeader()
{
    std::fprintf(out_, "%-24s %-9s %-6s %s\n", "NAME", "SUPPORTED", "ON/OFF", "VALUE");
}

void NorvaneCtl::PrintOne(const State& state)
{
    if (!json_) {
        PrintHeader();
    }
    PrintState(state);
}

// In table mode an unsupported feature shows "no" followed by dashes. The std::string temporaries
// live until the end of the full expression, so their c_str pointers stay valid during fprintf.
void NorvaneCtl::PrintState(const State& s)
{
    if (json_) {
        PrintJson(out_, StateJson(s.type, s.name, s.supported, s.onOff, s.value));
        return;
    }
    std::fprintf(out_, "%-24s %-9s %-6s %s\n", Utf8(s.name).c_str(), s.supported ? "yes" : "no",
                 s.supported ? OnOffText(s.onOff).c_str() : "-",
                 s.supported && s.value != -1 ? std::to_string(s.value).c_str() : "-");
}

// Every module type is queried before anything is printed, so a failed request returns its code
// without leaving a partial table or array. In JSON mode the whole list is written as one array on
// one line.
int NorvaneCtl::List()
{
    std::vector<State> states;
    for (int type = 1; type < ModuleNameTable::kModuleTypeCount; ++type) {
        State state;
        if (int rc = Query(type, state); rc != kExitOk) {
            return rc;
        }
        states.push_back(state);
    }
    if (json_) {
        Json::Value list(Json::arrayValue);
        for (const State& s : states) {
            list.append(StateJson(s.type, s.name, s.supported, s.onOff, s.value));
        }
        PrintJson(out_, list);
        return kExitOk;
    }
    PrintHeader();
    for (const State& s : states) {
        PrintState(s);
    }
    return kExitOk;
}

int NorvaneCtl::ResolveOrFail(const std::string& name, int& type)
{
    type = ResolveModule(name);
    if (type < 0) {
        std::fprintf(err_, "norvanectl: unknown feature name \"%s\" (\"norvanectl list\" shows the names)\n",
                     name.c_str());
        return kExitUnknownModule;
    }
    return kExitOk;
}

// The state is printed even for an unsupported feature, and then exit 6 is returned, so a script
// gets both the row and the code.
int NorvaneCtl::Get(const std::string& name)
{
    int type = 0;
    if (int rc = ResolveOrFail(name, type); rc != kExitOk) {
        return rc;
    }
    State state;
    if (int rc = Query(type, state); rc != kExitOk) {
        return rc;
    }
    PrintOne(state);
    if (!state.supported) {
        std::fprintf(err_, "norvanectl: %s is not supported on this machine\n", Utf8(state.name).c_str());
        return kExitUnsupported;
    }
    return kExitOk;
}

// The value is checked before any request is sent, so a bad word is a usage error (2) that never
// reaches the service. "on" and "off", in any case, select SetOnOff with "1" or "0"; anything else
// must parse as an int and goes to SetValue. Support must answer 1, otherwise the result is 6.
int NorvaneCtl::Set(const std::string& name, const std::string& value)
{
    int type = 0;
    if (int rc = ResolveOrFail(name, type); rc != kExitOk) {
        return rc;
    }
    const std::string word = Lower(value);
    int number = 0;
    const bool onOff = word == "on" || word == "off";
    if (!onOff && !ParseInt(value, number)) {
        std::fprintf(err_, "norvanectl: \"%s\" is neither on, off nor a number\n", value.c_str());
        return Usage(err_, kExitUsage);
    }
    const std::string feature = Utf8(ModuleNameTable::ModuleTypeName(type));
    MsgEngine request;
    if (int rc = Ask(type, L"Support", request); rc != kExitOk) {
        return rc;
    }
    if (EventHelper::TextToInt(request.dataValue) != 1) {
        std::fprintf(err_, "norvanectl: %s is not supported on this machine\n",
                     Utf8(ModuleNameTable::ModuleTypeName(type)).c_str());
        return kExitUnsupported;
    }
    // A fresh request, so nothing left from the Support answer is sent as the payload.
    request = MsgEngine();
    request.dataValue = onOff ? (word == "on" ? L"1" : L"0") : std::to_wstring(number);
    if (int rc = Ask(type, onOff ? L"SetOnOff" : L"SetValue", request); rc != kExitOk) {
        return rc;
    }
    // A "0" answer means the module has no such setter, and this is reported as unsupported (6)
    // rather than as a failure.
    if (request.received == L"0") {
        std::fprintf(err_, "norvanectl: %s has no %s\n", feature.c_str(), onOff ? "on/off switch" : "value to set");
        return kExitUnsupported;
    }
    State state;
    if (int rc = Query(type, state); rc != kExitOk) {
        return rc;
    }
    PrintOne(state);
    // Read back: the feature says what it is now, which is what counts. A
    // feature that cannot be read back (-1: no getter) is taken at its word.
    const int now = onOff ? state.onOff : state.value;
    // Example: after "set X 5", reading back 5 or -1 counts as success, while reading back 3
    // prints "did not take 5: it reads 3" and returns 1. For on/off the wanted value is 1 or 0 and
    // is compared with onOff.
    const int wanted = onOff ? (word == "on" ? 1 : 0) : number;
    if (now != wanted && now != -1) {
        std::fprintf(err_, "norvanectl: %s did not take %s: it reads %d\n", feature.c_str(), value.c_str(), now);
        return kExitFailed;
    }
    return kExitOk;
}

// Uses the same Support check as Set, then sends the UTF-8 key and value as a CustomData request,
// with an empty value when VALUE was not given. A "0" answer is a refusal and returns 1. Otherwise
// the answer in dataValue is printed raw, or as a JSON object that holds the key, the input and
// the output.
int NorvaneCtl::Custom(const std::string& name, const std::string& key, const std::string& value)
{
    int type = 0;
    if (int rc = ResolveOrFail(name, type); rc != kExitOk) {
        return rc;
    }
    MsgEngine request;
    if (int rc = Ask(type, L"Support", request); rc != kExitOk) {
        return rc;
    }
    if (EventHelper::TextToInt(request.dataValue) != 1) {
        std::fprintf(err_, "norvanectl: %s is not supported on this machine\n",
                     Utf8(ModuleNameTable::ModuleTypeName(type)).c_str());
        return kExitUnsupported;
    }
    request = MsgEngine();
    request.dataKey = StringConv::Utf8ToWide(key);
    request.dataValue = StringConv::Utf8ToWide(value);
    if (int rc = Ask(type, L"CustomData", request); rc != kExitOk) {
        return rc;
    }
    if (request.received == L"0") {
        // The concatenated std::string temporary lives until fprintf returns, so its c_str pointer
        // stays valid.
        std::fprintf(err_, "norvanectl: %s refused the custom key \"%s\"%s\n",
                     Utf8(ModuleNameTable::ModuleTypeName(type)).c_str(), key.c_str(),
                     value.empty() ? "" : (" with value \"" + value + "\"").c_str());
        return kExitFailed;
    }
    if (json_) {
        Json::Value v(Json::objectValue);
        v["type"] = type;
        v["name"] = Utf8(ModuleNameTable::ModuleTypeName(type));
        v["key"] = key;
        v["input"] = value;
        v["output"] = Utf8(request.dataValue);
        PrintJson(out_, v);
    } else {
        std::fprintf(out_, "%s\n", Utf8(request.dataValue).c_str());
    }
    return kExitOk;
}
