#pragma once

// What every service process of the system does around its work: logging set
// up from the settings file's debug switch, and the signals it acts on taken
// synchronously (blocked in every thread, waited for in one place).
class ServiceProcess {
public:
    // Call first in main, before any thread starts: blocks SIGTERM, SIGINT,
    // SIGHUP, SIGUSR1 and SIGUSR2 and ignores SIGPIPE; reads "Global"/"Debug".
    static void Init();
    // Waits for one of the blocked signals and returns its number.
    static int WaitForSignal();
};
