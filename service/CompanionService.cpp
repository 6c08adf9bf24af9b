/*
 * Runs the settings companion's message receiver on its own thread and keeps a pid file for it.
 * Start first checks whether another companion already answers. It then writes the pid file,
 * starts the receiver and waits up to five seconds for it to listen. Stop ends the receiver and
 * removes the pid file.
 */
#include "service/CompanionService.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"
#include "platform/StringConv.h"

#include <unistd.h>

CompanionService::CompanionService() : receiver_(EventHelper::kCompanionReceiver, &CompanionService::Handle) {}

CompanionService::~CompanionService() { Stop(); }

void CompanionService::Handle(std::wstring& text)
{
    if (text.empty()) {
        // Non-empty texts are only logged and left unchanged in text.
        text = L"success";
        return;
    }
    LogInfo(L"NorvaneSettingsCompanion command: " + text);
}

std::string CompanionService::PidFilePath()
{
    return platform::MachinePaths::RuntimeDir() + "/" + platform::StringConv::WideToUtf8(kProgram) + ".pid";
}

bool CompanionService::Start()
{
    // A companion that already answers keeps the name; this one has nothing to do.
    std::wstring probe;
    if (MsgSender::Send(PipeName::FromReceiver(EventHelper::kCompanionReceiver), probe) == 0 && probe == L"success") {
        return false;
    }
    // The pid file is there before anybody can reach us, so whoever sees us answer can stop us.
    const std::string pid = std::to_string(getpid()) + "\n";
    platform::MachinePaths::EnsureDirectory(platform::MachinePaths::RuntimeDir(), 0755);
    // The file holds the pid and a newline, the exact form Stop compares against. If the write
    // fails, the companion still starts, only without a pid file.
    if (platform::AtomicFile::Replace(PidFilePath(), std::vector<uint8_t>(pid.begin(), pid.end()), 0644) == 0) {
        platform::SharedAccess::Apply(PidFilePath(), platform::SharedItem::RuntimeFile);
    }
    thread_ = std::thread([this] { receiver_.Run(); });
    if (!receiver_.WaitListening(std::chrono::seconds(5))) {
        Stop();
        return false;
    }
    return true;
}

void CompanionService::Stop()
{
    receiver_.Stop();
    if (thread_.joinable()) {
        thread_.join();
        std::vector<uint8_t> bytes;
        // Removes the file only while it still holds this process's pid, so a file rewritten by
        // another companion is left alone.
        if (platform::AtomicFile::ReadAll(PidFilePath(), bytes) == 0 &&
            std::string(bytes.begin(), bytes.end()) == std::to_string(getpid()) + "\n") {
            unlink(PidFilePath().c_str());
        }
    }
}
