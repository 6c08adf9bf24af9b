/*
 * Hands the arguments after the program name to NorvaneCtl, with SIGPIPE ignored.
 */
#include "tools/norvanectl/NorvaneCtl.h"

#include <csignal>

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    NorvaneCtl ctl(stdout, stderr);
    return ctl.Run(std::vector<std::string>(argv + 1, argv + argc));
}
