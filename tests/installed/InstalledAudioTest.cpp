// The mute LED on an installed machine: the service as root follows the
// console user's own PulseAudio server, reached as that user.
#include "tests/installed/InstalledMachine.h"

#include <csignal>
#include <string>
#include <unistd.h>

namespace testsupport {

namespace {

bool LedLit(const TestMachineRoot& root)
{
    return ReadFileBytes(root.Resolve("/sys/class/leds/platform::mute/brightness")) == "1\n";
}

}  // namespace

TEST_F(InstalledMachine, TheMuteLedFollowsTheConsoleUsersSoundServerReachedAsThatUser)
{
    if (access("/usr/bin/pulseaudio", X_OK) != 0 || access("/usr/bin/pactl", X_OK) != 0) {
        GTEST_SKIP() << "pulseaudio and pactl are not installed";
    }
    // The user's server in the user's runtime directory, where the service looks for it.
    const std::string runtime = root_->Resolve("/run/user/" + std::to_string(desk_));
    const std::string socket = runtime + "/pulse/native";
    ASSERT_EQ(RunAsUser(desk_, "/bin/mkdir", {"-p", runtime + "/pulse"}), 0);
    const std::string script = root_->Resolve("/pulse.pa");
    WriteFileBytes(script, "load-module module-native-protocol-unix socket=" + socket +
                               " auth-anonymous=1\n"
                               "load-module module-null-sink sink_name=first\n"
                               "set-default-sink first\n");
    const std::vector<std::string> env = {"HOME=" + root_->Resolve("/home/norvane-desk"),
                                          "XDG_CONFIG_HOME=" + root_->Resolve("/home/norvane-desk"),
                                          "PULSE_SERVER=unix:" + socket, "DISPLAY"};
    ChildProcess pulse;
    ASSERT_TRUE(StartAsUser(pulse, desk_, "/usr/bin/pulseaudio",
                            {"-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                             "--use-pid-file=no", "--log-target=stderr"},
                            env));
    auto pactl = [&](const std::vector<std::string>& args) {
        return RunAsUser(desk_, "/usr/bin/pactl", args, nullptr, nullptr, env);
    };
    ASSERT_TRUE(WaitFor([&] { return pactl({"info"}) == 0; })) << pulse.Stderr();
    ASSERT_EQ(pactl({"set-sink-volume", "first", "50%"}), 0);

    // The service again, on the sound server instead of the simulated endpoints.
    ASSERT_EQ(service_.Stop(), 0);
    ASSERT_TRUE(service_.Start(root_->Path(), {"NORVANE_TEST_HOOKS=1", "NORVANE_AUDIO_BACKEND=system"}));
    ASSERT_TRUE(service_.WaitForLog("ModuleVolumeLED::SetMute: 0")) << service_.Log();
    ASSERT_EQ(pactl({"set-sink-volume", "first", "0"}), 0);
    ASSERT_TRUE(WaitFor([&] { return LedLit(*root_); })) << service_.Log();
    ASSERT_EQ(pactl({"set-sink-volume", "first", "40%"}), 0);
    ASSERT_TRUE(WaitFor([&] { return !LedLit(*root_); }));
    EXPECT_EQ(service_.Stop(), 0);
    pulse.Kill(SIGTERM);
    pulse.Wait();
}

}  // namespace testsupport
