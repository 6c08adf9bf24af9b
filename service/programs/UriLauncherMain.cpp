// NorvaneSystemSupportUriLauncher URI: opens one of the system's own URIs.
#include "platform/StringConv.h"
#include "service/ServiceProcess.h"
#include "service/UriLauncher.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: NorvaneSystemSupportUriLauncher URI\n", stderr);
        return UriLauncher::kExitUsage;
    }
    ServiceProcess::Init();
    return UriLauncher::Open(platform::StringConv::Utf8ToWide(argv[1]));
}
