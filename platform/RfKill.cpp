#include "platform/RfKill.h"

#include "platform/MachinePaths.h"
#include "platform/NetworkSimClient.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/rfkill.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>

namespace platform {

namespace {

thread_local std::wstring t_problem;

uint32_t Fail(uint32_t code, const std::string& text)
{
    t_problem = L"RfKill::" + StringConv::Utf8ToWide(text) + L", Err=" + SystemError::MessageText(code);
    SystemError::SetLast(code);
    return code;
}

uint32_t Succeed()
{
    t_problem.clear();
    SystemError::SetLast(SystemError::kSuccess);
    return SystemError::kSuccess;
}

bool ReadNumber(const std::string& path, long& value)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

// The phy directory of the first Wi-Fi interface; empty for none.
std::string WifiPhy(std::string* interfaceOut)
{
    const std::string net = MachinePaths::Resolve("/sys/class/net");
    long best = LONG_MAX;
    std::string phy;
    for (const std::string& name : Entries(net)) {
        struct stat st {};
        long index = 0;
        if (stat((net + "/" + name + "/phy80211").c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            !ReadNumber(net + "/" + name + "/ifindex", index) || index >= best) {
            continue;
        }
        best = index;
        phy = net + "/" + name + "/phy80211";
        if (interfaceOut != nullptr) {
            *interfaceOut = name;
        }
    }
    return phy;
}

}  // namespace

std::string RfKill::WifiInterface()
{
    std::string name;
    WifiPhy(&name);
    return name;
}

uint32_t RfKill::WifiRadios(std::vector<Radio>& radios)
{
    radios.clear();
    const std::string phy = WifiPhy(nullptr);
    if (phy.empty()) {
        return Fail(SystemError::kNotSupported, "no Wi-Fi interface");
    }
    const std::string rfkill = MachinePaths::Resolve("/sys/class/rfkill");
    for (const std::string& name : Entries(phy)) {
        if (name.rfind("rfkill", 0) != 0 || name.size() == 6 ||
            name.find_first_not_of("0123456789", 6) != std::string::npos) {
            continue;
        }
        Radio radio;
        long soft = 0;
        long hard = 0;
        radio.index = static_cast<uint32_t>(std::stoul(name.substr(6)));
        if (!ReadNumber(rfkill + "/" + name + "/soft", soft) || !ReadNumber(rfkill + "/" + name + "/hard", hard)) {
            continue;
        }
        radio.softBlocked = soft != 0;
        radio.hardBlocked = hard != 0;
        radios.push_back(radio);
    }
    if (radios.empty()) {
        return Fail(SystemError::kNotSupported, "the Wi-Fi interface's phy has no rfkill entry");
    }
    std::sort(radios.begin(), radios.end(), [](const Radio& a, const Radio& b) { return a.index < b.index; });
    return Succeed();
}

uint32_t RfKill::SetSoftBlocked(bool blocked)
{
    std::vector<Radio> radios;
    if (const uint32_t code = WifiRadios(radios); code != 0) {
        return code;
    }
    if (!NetworkSimClient::UseSystem()) {
        for (const Radio& radio : radios) {
            Json::Value request;
            request["cmd"] = "radio-set";
            request["index"] = radio.index;
            request["soft"] = blocked;
            Json::Value answer;
            if (const uint32_t code = NetworkSimClient::Request(request, answer); code != 0) {
                return Fail(code, "the simulated radio " + std::to_string(radio.index) + " did not change");
            }
        }
        return Succeed();
    }
    const std::string device = MachinePaths::Resolve("/dev/rfkill");
    const int fd = open(device.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return Fail(SystemError::FromErrno(errno), "cannot open " + device);
    }
    uint32_t result = SystemError::kSuccess;
    for (const Radio& radio : radios) {
        rfkill_event event {};
        event.idx = radio.index;
        event.type = RFKILL_TYPE_ALL;
        event.op = RFKILL_OP_CHANGE;
        event.soft = blocked ? 1 : 0;
        // The first version of the event: every kernel with /dev/rfkill takes it.
        if (write(fd, &event, RFKILL_EVENT_SIZE_V1) != static_cast<ssize_t>(RFKILL_EVENT_SIZE_V1)) {
            result = Fail(SystemError::FromErrno(errno), "the radio " + std::to_string(radio.index) + " did not change");
            break;
        }
    }
    close(fd);
    return result == SystemError::kSuccess ? Succeed() : result;
}

std::wstring RfKill::LastProblem() { return t_problem; }

}  // namespace platform
