#pragma once

#include <string>
#include <vector>

// The firmware simulator's command-line front end to the other Bluetooth
// devices of the simulated stack (NorvaneBluezSim), the earphones:
//   bt add NAME [--modalias M]   a device comes near (prints its address)
//   bt remove ADDR               it goes away and is forgotten
//   bt connect ADDR              it connects by itself (pairing first)
//   bt disconnect ADDR           it disconnects
//   bt show                      the stack's state as JSON
class BtCli {
public:
    static const char* Usage();
    // True when cmd is ours; rc is then the exit code.
    static bool Run(const std::string& cmd, const std::vector<std::string>& args, int& rc);
};
