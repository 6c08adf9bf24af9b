#pragma once

#include "modules/framework/IModule.h"

#include <cstdint>
#include <string>
#include <vector>

// Module type 18: named IPv4 profiles for the built-in wired adapter, kept in
// the settings database (section "ModuleWired": "Profiles", a JSON array of
// profile texts, and "LastKeyIndex"), checked before they are stored, and
// applied to the adapter (platform::WiredAdapter) with automatic addressing as
// the other choice. Every change of the stored list (add, edit, delete, the
// list's write-back) runs under one lock file, so two processes never give
// out one key twice or lose each other's profile; a stored list that does
// not read is refused, never overwritten. Applying holds a second lock: an
// apply while another runs changes nothing.
class ModuleWired : public IModule {
public:
    static constexpr int kType = 18;
    static constexpr const wchar_t* kSection = L"ModuleWired";

    // Result codes of the profile operations.
    static constexpr int kDone = 0;
    static constexpr int kNameTaken = 111;
    static constexpr int kSameAddresses = 115;
    static constexpr int kMaskNotForAddress = 116;
    static constexpr int kBadAddress = 200;
    static constexpr int kBadGateway = 201;
    static constexpr int kBadMask = 202;
    static constexpr int kBadPrimaryDns = 203;
    static constexpr int kBadSecondaryDns = 204;
    // Failures of finding, reading and applying.
    static constexpr int kNoAdapter = 101;
    static constexpr int kReadFailed = 104;
    static constexpr int kApplyFailed = 106;
    // A stored list that does not read ("The data is invalid.").
    static constexpr int kListDamaged = 13;

    struct Profile {
        int key = 0;
        std::wstring name;
        bool connected = false;
        std::wstring ipAddress;
        std::wstring subnetMask;
        std::wstring gateway;
        std::wstring primaryDns;
        std::wstring secondaryDns;
    };

    // The adapter's current configuration as six texts; dhcp "yes" or "no".
    struct Current {
        std::wstring dhcp;
        std::wstring ipAddress;
        std::wstring subnetMask;
        std::wstring gateway;
        std::wstring primaryDns;
        std::wstring secondaryDns;
    };

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetValue() override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // An address as four decimal numbers 0 to 255 and nothing else; "0" reads
    // as 0.0.0.0. False for anything else (the empty text included).
    static bool ParseAddress(const std::wstring& text, uint32_t& address);
    // The checks of a profile before it is stored: 0 or the first failing code.
    // list: the stored profiles (for the name check); hasKey: profile is an edit.
    static int Validate(const Profile& profile, const std::vector<Profile>& list, bool hasKey);
    // The profile's JSON text with all eight members; and back (missing members empty, key 0).
    static std::wstring ProfileText(const Profile& profile);
    static Profile ProfileOf(const std::wstring& text);

    // Lock files beside the settings file.
    static std::string ListLockPath();
    static std::string ApplyLockPath();

private:
    int AddProfile(const std::wstring& data);
    int EditProfile(const std::wstring& data);
    int DeleteProfile(const std::wstring& data);
    void ConnectDhcp();
    void ConnectStatic(const std::wstring& data);
    std::wstring GetList();
    std::wstring GetCurIPInfo();
    std::wstring GetCurProfile(const std::wstring& data);

    // 0, kNoAdapter or kReadFailed.
    static int ReadCurrent(Current& current);
    // 0 with the stored list (empty when nothing is stored), or kListDamaged.
    static int ReadList(std::vector<Profile>& list);
    static uint32_t WriteList(const std::vector<Profile>& list);
    static void MarkConnected(std::vector<Profile>& list);
    static int NextKey();
};
