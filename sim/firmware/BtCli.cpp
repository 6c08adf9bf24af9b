/*
 * Turns "bt" subcommands into BluezSimControl commands. Run declines any other command name, so
 * the caller can offer it to other front ends. Malformed arguments print the usage and give exit
 * code 2, a refused or unreachable stack gives 1, and success gives 0.
 */
#include "sim/firmware/BtCli.h"

#include "sim/firmware/BluezSimControl.h"

#include <cstdio>

namespace {

// Only "show" and "add" print the reply; "add" prints it because the stack's answer is the new
// device's address.
int Send(const std::string& command, const std::string& argument, bool print)
{
    std::string error;
    std::string answer;
    if (!BluezSimControl::Send(command, argument, error, &answer)) {
        std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
        return 1;
    }
    if (print) {
        std::printf("%s\n", answer.c_str());
    }
    return 0;
}

}  // namespace

const char* BtCli::Usage()
{
    return "  bt add NAME [--modalias M]               a Bluetooth device comes near (prints its address)\n"
           "  bt remove|connect|disconnect ADDR        it goes and is forgotten / connects by itself / disconnects\n"
           "  bt show                                  the simulated Bluetooth stack as JSON\n";
}

bool BtCli::Run(const std::string& cmd, const std::vector<std::string>& args, int& rc)
{
    if (cmd != "bt") {
        return false;
    }
    if (args.size() == 1 && args[0] == "show") {
        rc = Send("show", "", true);
    } else if ((args.size() == 2 || (args.size() == 4 && args[2] == "--modalias")) && args[0] == "add") {
        const std::string modalias = args.size() == 4 ? args[3] : std::string();
        // The argument joins modalias and name with a tab, so a tab in the modalias would split it
        // wrongly. "bt add Buds" sends "\tBuds", with an empty modalias.
        if (modalias.find('\t') != std::string::npos) {
            std::fputs(Usage(), stderr);
            rc = 2;
        } else {
            rc = Send("device-add", modalias + "\t" + args[1], true);
        }
    } else if (args.size() == 2 && (args[0] == "remove" || args[0] == "connect" || args[0] == "disconnect")) {
        rc = Send("device-" + args[0], args[1], false);
    } else {
        std::fputs(Usage(), stderr);
        rc = 2;
    }
    return true;
}
