#pragma once

#include "platform/ProblemText.h"
#include "platform/WifiDevice.h"

#include <functional>

// NetworkManager's side of WifiDevice (the installed machine); used only by WifiDevice.
namespace platform::wifisystem {

uint32_t Interfaces(std::vector<WifiDevice::Interface>& out);
uint32_t Scan(const std::string& interface);
uint32_t BssList(const std::string& interface, std::vector<WifiDevice::Bss>& out);
uint32_t Networks(const std::string& interface, std::vector<WifiDevice::Network>& out);
uint32_t Current(const std::string& interface, WifiDevice::Connection& out);
uint32_t ProfileNames(const std::string& interface, std::vector<std::string>& out);
uint32_t GetProfile(const std::string& interface, const std::string& name, WifiDevice::Profile& out);
uint32_t SetProfile(const std::string& interface, const WifiDevice::Profile& profile, bool overwrite);
uint32_t DeleteProfile(const std::string& interface, const std::string& name);
uint32_t Connect(const std::string& interface, const std::string& profileName);
uint32_t Disconnect(const std::string& interface);

// Subscribes client to NetworkManager's signals; events go to deliver.
bool Subscribe(DBusClient& client, const std::function<void(const WifiDevice::Event&)>& deliver);

// The calling thread's WifiDevice problem, which these functions set.
ProblemText& Problem();

}  // namespace platform::wifisystem
