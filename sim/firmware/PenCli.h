#pragma once

#include <string>
#include <vector>

// The firmware simulator's command-line front end to the touchpad and the pens:
//   set touchpad on|off        the user switches the touchpad ("Enabled" in the
//                              user's hive, written as the desktop's mirror writes it)
//   pen in|out|absent          the pen in its garage, taken out, or not found by the garage
// and, on the simulated Bluetooth stack (NorvaneBluezSim):
//   set bluetooth on|off       the adapter's power
//   pen battery N              the pen's battery, 0 to 100
//   pen gesture CLICK|DCLICK|UP|DOWN|LEFT|RIGHT|CW|CCW
//   pen link up|down           the pen within reach of the adapter, or gone
class PenCli {
public:
    static const char* Usage();
    // True when cmd is one of ours; rc is then the exit code.
    static bool Run(const std::string& cmd, const std::vector<std::string>& args, int& rc);
};
