// Child process of the firmware lock tests.
//   loop COUNT       COUNT module-style operations (open, one 21-byte call, close);
//                    exit code = number of failed calls (at most 100)
//   raw-loop COUNT   COUNT calls straight over the device socket, without the lock
#include "modules/framework/BMIHandler.h"
#include "platform/DeviceChannel.h"
#include "platform/DeviceInterfaceList.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 64;
    }
    const std::string cmd = argv[1];
    const int count = std::atoi(argv[2]);
    int failed = 0;
    if (cmd == "loop") {
        std::freopen("/dev/null", "w", stdout);  // DevName lines are not wanted here
        for (int i = 0; i < count; ++i) {
            auto bmi = BMIHandler::Open();
            uint8_t request[BMIHandler::kSize21] = {};
            BMIHandler::Fill(request, 0x29, {static_cast<uint8_t>(i)});
            if (!bmi->CallFunc_21(request)) {
                ++failed;
            }
        }
    } else if (cmd == "raw-loop") {
        const auto devices = platform::DeviceInterfaceList::Enumerate(BMIDevice::kInterfaceClassText);
        if (devices.empty()) {
            return 100;
        }
        for (int i = 0; i < count; ++i) {
            platform::DeviceChannel channel;
            uint8_t request[BMIHandler::kSize21] = {};
            BMIHandler::Fill(request, 0x29, {static_cast<uint8_t>(i)});
            uint8_t answer[BMIHandler::kSize21] = {};
            uint32_t returned = 0;
            if (channel.Open(devices.front()) != 0 ||
                channel.Control(BMIDevice::kControlCall21, request, sizeof(request), answer, sizeof(answer),
                                returned) != 0) {
                ++failed;
            }
        }
    } else {
        return 64;
    }
    return failed > 100 ? 100 : failed;
}
