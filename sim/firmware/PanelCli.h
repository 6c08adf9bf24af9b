#pragma once

#include <string>
#include <vector>

// The simulator's front-end commands of the panel and its colour libraries:
//   set gpu intel|nvidia|amd|none
//   panel
//   fault library NAME missing|error [EXPORT]
//   fault clear library
class PanelCli {
public:
    // True when cmd/args is one of these; exitCode is then the command's exit code.
    static bool Run(const std::string& cmd, const std::vector<std::string>& args, int& exitCode);
};
