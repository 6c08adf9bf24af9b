#pragma once

#include <string>
#include <vector>

// The firmware simulator's command-line front end to the gaming laptop:
//   set cpu-load N                 the processors' load, 0 to 100 %
//   set gpu load|temp|clock N      the GPU's load (%), temperature (°C) or clock (MHz)
//   set fan I RPM                  fan I (0 or 1) turning at RPM
//   frames PID FPS                 the machine presents FPS frames a second of process PID
//   frames stop                    no more frames
class GamingCli {
public:
    static const char* Usage();
    // True when cmd is one of ours; rc is then the exit code.
    static bool Run(const std::string& cmd, const std::vector<std::string>& args, int& rc);
};
