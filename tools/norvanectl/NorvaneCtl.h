#pragma once

#include "messaging/MsgEngine.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The command-line client of the system-support service:
//   norvanectl [--json] list
//   norvanectl [--json] get NAME
//   norvanectl [--json] set NAME on|off|NUMBER
//   norvanectl [--json] custom NAME KEY [VALUE]
// NAME is a module type name ("AutoBoot"; case does not matter) or its number.
class NorvaneCtl {
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitNotRunning = 3;
    static constexpr int kExitPermission = 4;
    static constexpr int kExitUnknownModule = 5;
    static constexpr int kExitUnsupported = 6;

    NorvaneCtl(FILE* out, FILE* err) : out_(out), err_(err) {}

    int Run(const std::vector<std::string>& args);

    // Module type of a name or number; -1 when there is none.
    static int ResolveModule(const std::string& name);

private:
    struct State {
        int type = 0;
        std::wstring name;
        bool supported = false;
        int onOff = -1;
        int value = -1;
    };

    int List();
    int Get(const std::string& name);
    int Set(const std::string& name, const std::string& value);
    int Custom(const std::string& name, const std::string& key, const std::string& value);
    int Usage(FILE* to, int code);

    // One request to the service; prints the error and returns its exit code on failure.
    int Ask(int type, const wchar_t* function, MsgEngine& request);
    int Query(int type, State& state);
    int ResolveOrFail(const std::string& name, int& type);
    void PrintState(const State& state);
    void PrintHeader();
    // One feature's state: a header line first unless the output is JSON.
    void PrintOne(const State& state);

    FILE* out_;
    FILE* err_;
    bool json_ = false;
};
