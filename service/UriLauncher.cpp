#include "service/UriLauncher.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/MachinePaths.h"
#include "platform/ProcessLauncher.h"
#include "platform/StringConv.h"
#include "platform/UriSchemeHandler.h"
#include "service/CompanionService.h"

#include <thread>

using platform::ProcessLauncher;

namespace {

constexpr const wchar_t* kCompanionUri = L"settings-service12:";
constexpr int kStartProbes = 50;
constexpr std::chrono::milliseconds kProbeGap{100};

}  // namespace

bool UriLauncher::CompanionAnswers()
{
    std::wstring text;
    return MsgSender::Send(PipeName::FromReceiver(EventHelper::kCompanionReceiver), text) == 0 && text == L"success";
}

int UriLauncher::Open(const std::wstring& uri)
{
    LogDebug(L"NorvaneSystemSupportUriLauncher " + uri);
    if (uri != kCompanionUri) {
        // Any other scheme goes to the program the desktop has for it.
        const std::string text = platform::StringConv::WideToUtf8(uri);
        ProcessLauncher::Options handler;
        handler.program = platform::UriSchemeHandler::ProgramFor(platform::UriSchemeHandler::SchemeOf(text));
        if (handler.program.empty()) {
            LogError(L"NorvaneSystemSupportUriLauncher unknown URI: " + uri);
            return kExitUsage;
        }
        handler.args = {text};
        handler.quiet = true;
        if (const uint32_t err = ProcessLauncher::Launch(handler); err != 0) {
            LogErrorErr(L"NorvaneSystemSupportUriLauncher handler not started", err);
            return kExitFailed;
        }
        return kExitOk;
    }
    if (CompanionAnswers()) {
        return kExitOk;
    }
    ProcessLauncher::Options options;
    options.program = platform::MachinePaths::ExecutableDir() + "/" +
                      platform::StringConv::WideToUtf8(CompanionService::kProgram);
    options.quiet = true;
    if (const uint32_t err = ProcessLauncher::Launch(options); err != 0) {
        LogErrorErr(L"NorvaneSystemSupportUriLauncher companion not started", err);
        return kExitFailed;
    }
    for (int i = 0; i < kStartProbes; ++i) {
        if (CompanionAnswers()) {
            LogInfo(L"NorvaneSystemSupportUriLauncher companion started");
            return kExitOk;
        }
        std::this_thread::sleep_for(kProbeGap);
    }
    LogError(L"NorvaneSystemSupportUriLauncher companion does not answer");
    return kExitFailed;
}
