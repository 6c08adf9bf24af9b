#pragma once

#include "messaging/MsgReceiver.h"

#include <string>
#include <thread>

// The settings companion service on "{7C4507F6-494A-47DF-9C6E-39F434FE85E2}":
// plain texts, not JSON. An empty text is the readiness probe and is answered
// "success"; any other text is a command ("RegisterBackgroundTask",
// "UnregisterBackgroundTask", "CopyBLE"), logged and answered with itself.
class CompanionService {
public:
    static constexpr const wchar_t* kProgram = L"NorvaneSettingsCompanion";

    CompanionService();
    ~CompanionService();
    CompanionService(const CompanionService&) = delete;
    CompanionService& operator=(const CompanionService&) = delete;

    // Starts listening; false when another companion already serves the name.
    bool Start();
    void Stop();

    static void Handle(std::wstring& text);
    // <runtime dir>/NorvaneSettingsCompanion.pid while a companion runs.
    static std::string PidFilePath();

private:
    MsgReceiver receiver_;
    std::thread thread_;
};
