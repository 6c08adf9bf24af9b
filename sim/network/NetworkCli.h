#pragma once

#include <string>
#include <vector>

// The firmware simulator's command-line front end to the network devices:
//   wired dhcp [IF] | wired static ADDRESS/PREFIX [GATEWAY] [DNS1[,DNS2]] [--interface IF]
//   wired adapter add|remove pci|usb|bluetooth|virtual
//   wired fault apply CODE          (0: applying works again)
//   modem set [state N] [modes 3g,4g,5g] [access umts,lte,5gnr,...] | modem remove
//   radio soft|hard on|off          (on: the Wi-Fi radio's switch lets it send)
//   wifi ap|radio|interface|connect|disconnect|fault ...   the Wi-Fi radio (WifiRadio)
class NetworkCli {
public:
    static const char* Usage();
    // True when cmd is one of ours; rc is then the exit code.
    static bool Run(const std::string& cmd, const std::vector<std::string>& args, int& rc);
};
