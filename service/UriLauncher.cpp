/*
 * Opens a URI in a separate process. The networks URI goes to the first installed Wi-Fi settings
 * program, the companion URI to the companion service, and any other scheme to the desktop's
 * handler for it. The result is one of UriLauncher's exit codes, with kExitUsage only for a scheme
 * that has no handler.
 */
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
#include <vector>

using platform::ProcessLauncher;

namespace {

constexpr const wchar_t* kCompanionUri = L"settings-service12:";
constexpr const wchar_t* kNetworksUri = L"ms-availablenetworks:";

// The system's list of Wi-Fi networks: the desktop's own Wi-Fi settings, the first that is installed.
int OpenWifiSettings()
{
    static const std::vector<std::vector<std::string>> programs = {
        {"gnome-control-center", "wifi"}, {"systemsettings", "kcm_networkmanagement"}, {"nm-connection-editor"}};
    // Candidates are tried in list order. Only a missing program moves on; one that is found but
    // fails to launch ends the search with kExitFailed.
    for (const auto& candidate : programs) {
        ProcessLauncher::Options options;
        options.program = ProcessLauncher::FindProgram(candidate[0]);
        if (options.program.empty()) {
            continue;
        }
        options.args.assign(candidate.begin() + 1, candidate.end());
        options.quiet = true;
        if (const uint32_t err = ProcessLauncher::Launch(options); err != 0) {
            LogErrorErr(L"NorvaneSystemSupportUriLauncher Wi-Fi settings not started", err);
            return UriLauncher::kExitFailed;
        }
        return UriLauncher::kExitOk;
    }
    LogError(L"NorvaneSystemSupportUriLauncher no Wi-Fi settings program for ms-availablenetworks:");
    return UriLauncher::kExitFailed;
}
constexpr int kStartProbes = 50;
constexpr std::chrono::milliseconds kProbeGap{100};

}  // namespace

// Sends an empty request to the companion's receiver. It counts as answering only when the send
// succeeds and the reply is exactly "success".
bool UriLauncher::CompanionAnswers()
{
    std::wstring text;
    return MsgSender::Send(PipeName::FromReceiver(EventHelper::kCompanionReceiver), text) == 0 && text == L"success";
}

int UriLauncher::Open(const std::wstring& uri)
{
    LogDebug(L"NorvaneSystemSupportUriLauncher " + uri);
    if (uri == kNetworksUri) {
        return OpenWifiSettings();
    }
    if (uri != kCompanionUri) {
        // Any other scheme goes to the program the desktop has for it.
        const std::string text = platform::StringConv::WideToUtf8(uri);
        ProcessLauncher::Options handler;
        handler.program = platform::UriSchemeHandler::ProgramFor(platform::UriSchemeHandler::SchemeOf(text));
        if (handler.program.empty()) {
            LogError(L"NorvaneSystemSupportUriLauncher unknown URI: " + uri);
            return kExitUsage;
        }
        // The handler gets the whole URI as its only argument.
        handler.args = {text};
        handler.quiet = true;
        if (const uint32_t err = ProcessLauncher::Launch(handler); err != 0) {
            LogErrorErr(L"NorvaneSystemSupportUriLauncher handler not started", err);
            return kExitFailed;
        }
        return kExitOk;
    }
    // A companion that already answers is not started a second time.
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
    // Up to 50 probes 100 ms apart give a started companion about five seconds to answer before
    // the open counts as failed.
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
