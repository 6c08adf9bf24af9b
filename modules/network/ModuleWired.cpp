/*
 * Keeps named static addressing profiles for the wired adapter and applies one of them or DHCP.
 * The profiles live in the settings key "Profiles" as a JSON array whose entries are each a
 * profile's own JSON text. Every change reads the list, validates and writes it back while holding
 * the list lock file, waiting up to kListLockWaitMs for it. Applying takes a separate apply lock
 * without waiting, so a second apply gives up instead of queueing. Each profile's Connected flag
 * is recomputed from the adapter's current configuration whenever the list is read.
 */
#include "modules/network/ModuleWired.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "platform/FileLock.h"
#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"
#include "platform/SystemError.h"
#include "platform/WiredAdapter.h"

#include <json/json.h>

#include <algorithm>
#include <map>

using platform::FileLock;
using platform::MachinePaths;
using platform::SharedAccess;
using platform::SharedItem;
using platform::SystemError;
using platform::WiredAdapter;

namespace {

// The settings file keeps values up to this length; a longer list would be cut.
constexpr size_t kMaxStoredText = 5119;
constexpr uint32_t kListLockWaitMs = 10000;

std::wstring Wide(const std::string& text) { return SerializeUtil::ToWide(text); }

// Takes a lock file in the data directory, as the settings file's lock is made.
uint32_t TakeLock(FileLock& lock, const std::string& path, bool wait)
{
    // The data directory is made first so that the lock file can be created in it.
    MachinePaths::EnsureDirectory(MachinePaths::DataDir(), 0755);
    const unsigned mode = SharedAccess::Mode(SharedItem::SettingsLock);
    // Waiting callers get up to kListLockWaitMs. The others fail at once when the lock is held.
    const uint32_t rc = wait ? lock.AcquireWithin(path, kListLockWaitMs, mode) : lock.TryAcquire(path, mode);
    // The shared-access rules are applied only to a lock file this call created, not to one that
    // was already there.
    if (rc == SystemError::kSuccess && lock.Created()) {
        SharedAccess::ApplyFd(lock.Fd(), SharedItem::SettingsLock);
    }
    return rc;
}

bool InSet(uint32_t value, std::initializer_list<uint32_t> set)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

uint32_t FirstOctet(uint32_t address) { return address >> 24; }

// The text of an address as compared for "Connected": the empty text for none
// (also 0.0.0.0 where a server or gateway may be absent), else the dotted form.
std::wstring Canonical(const std::wstring& text, bool zeroIsNone)
{
    uint32_t address = 0;
    if (text.empty() || !ModuleWired::ParseAddress(text, address)) {
        return text;
    }
    return zeroIsNone && address == 0 ? std::wstring() : Wide(WiredAdapter::AddressText(address));
}

bool SameAddresses(const ModuleWired::Profile& a, const ModuleWired::Profile& b)
{
    return a.ipAddress == b.ipAddress && a.subnetMask == b.subnetMask && a.gateway == b.gateway &&
           a.primaryDns == b.primaryDns && a.secondaryDns == b.secondaryDns;
}

// The mask rules: contiguous octets, a class-wide network at least, and m4 is 0 unless m3 is 255.
bool MaskFits(uint32_t ip, uint32_t mask)
{
    const uint32_t e = FirstOctet(ip);
    const uint32_t m1 = mask >> 24;
    const uint32_t m2 = (mask >> 16) & 0xFF;
    const uint32_t m3 = (mask >> 8) & 0xFF;
    const uint32_t m4 = mask & 0xFF;
    // m1 may not be 0, and m4 may not be 254 or 255, so masks longer than 30 bits are refused.
    if (!InSet(m1, {128, 192, 224, 240, 248, 252, 254, 255}) ||
        !InSet(m2, {0, 128, 192, 224, 240, 248, 252, 254, 255}) ||
        !InSet(m3, {0, 128, 192, 224, 240, 248, 252, 254, 255}) || !InSet(m4, {0, 128, 192, 224, 240, 248, 252})) {
        return false;
    }
    if (m1 != 255 && m2 != 0) {
        return false;
    }
    if (!(m1 == 255 && m2 == 255) && (m3 != 0 || m4 != 0)) {
        return false;
    }
    if (m3 != 255 && m4 != 0) {
        return false;
    }
    if (e < 128) {
        return m1 == 255;
    }
    if (e < 192) {
        return m1 == 255 && m2 == 255;
    }
    return m1 == 255 && m2 == 255 && m3 == 255;
}

uint32_t PrefixOf(uint32_t mask)
{
    uint32_t prefix = 0;
    while (prefix < 32 && (mask & (0x80000000u >> prefix)) != 0) {
        ++prefix;
    }
    return prefix;
}

}  // namespace

std::string ModuleWired::ListLockPath() { return MachinePaths::DataDir() + "/ModuleWired.profiles.lock"; }

std::string ModuleWired::ApplyLockPath() { return MachinePaths::DataDir() + "/ModuleWired.apply.lock"; }

bool ModuleWired::ParseAddress(const std::wstring& text, uint32_t& address)
{
    // The single "0" is accepted as the zero address.
    if (text == L"0") {
        address = 0;
        return true;
    }
    uint32_t out = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != L'.') {
                return false;
            }
            ++i;
        }
        uint32_t value = 0;
        size_t digits = 0;
        // Up to four digits are read so that "1234" is seen as too long rather than split. Leading
        // zeros pass, so "010" reads as 10.
        for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9' && digits < 4; ++i, ++digits) {
            value = value * 10 + static_cast<uint32_t>(text[i] - L'0');
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return false;
        }
        out = (out << 8) | value;
    }
    if (i != text.size()) {
        return false;
    }
    address = out;
    return true;
}

int ModuleWired::Validate(const Profile& profile, const std::vector<Profile>& list, bool hasKey)
{
    for (const Profile& other : list) {
        // Adding (hasKey false) refuses any profile with the same name. Editing refuses one only
        // when the name belongs to another key.
        if (other.name == profile.name && (!hasKey || other.key != profile.key)) {
            return kNameTaken;
        }
    }
    // Each address in turn: four numbers or empty, then the first octet's rule.
    struct Check {
        const std::wstring& text;
        int code;
        bool (*refused)(uint32_t first);
    };
    const Check checks[] = {
        {profile.ipAddress, kBadAddress, [](uint32_t f) { return f == 0 || f == 127 || f >= 224; }},
        {profile.gateway, kBadGateway, [](uint32_t f) { return f == 0 || f == 127 || f >= 224; }},
        {profile.subnetMask, kBadMask, [](uint32_t f) { return f == 0; }},
        {profile.primaryDns, kBadPrimaryDns, [](uint32_t f) { return f == 0 || f >= 224; }},
        {profile.secondaryDns, kBadSecondaryDns, [](uint32_t f) { return f >= 224; }},
    };
    for (const Check& check : checks) {
        uint32_t address = 0;
        // Empty addresses pass here. An empty address or mask is still caught by the mask check
        // below, which needs both to parse.
        if (check.text.empty()) {
            continue;
        }
        if (!ParseAddress(check.text, address) || check.refused(FirstOctet(address))) {
            return check.code;
        }
    }
    uint32_t ip = 0;
    uint32_t mask = 0;
    if (!ParseAddress(profile.ipAddress, ip) || !ParseAddress(profile.subnetMask, mask) || !MaskFits(ip, mask)) {
        return kMaskNotForAddress;
    }
    // A second DNS server that is the first one again is no second server.
    uint32_t dns1 = 0;
    uint32_t dns2 = 0;
    // The check needs both servers to parse and dns2 to be nonzero, so an empty or "0" second
    // server never counts as a duplicate.
    if (ParseAddress(profile.primaryDns, dns1) && ParseAddress(profile.secondaryDns, dns2) && dns2 != 0 &&
        dns1 == dns2) {
        return kBadSecondaryDns;
    }
    return kDone;
}

std::wstring ModuleWired::ProfileText(const Profile& profile)
{
    // Connected is stored with the rest, and ReadList recomputes it on every read.
    return SerializeUtil::Map2Json({
        {L"ProfileKey", std::to_wstring(profile.key)},
        {L"ProfileName", profile.name},
        {L"Connected", profile.connected ? L"1" : L"0"},
        {L"IpAddress", profile.ipAddress},
        {L"SubnetMask", profile.subnetMask},
        {L"Gateway", profile.gateway},
        {L"PrimaryDnsServer", profile.primaryDns},
        {L"SecondaryDnsServer", profile.secondaryDns},
    });
}

ModuleWired::Profile ModuleWired::ProfileOf(const std::wstring& text)
{
    // Missing members read as empty strings through map's operator[]. The key text goes through
    // TextToInt.
    std::map<std::wstring, std::wstring> map = SerializeUtil::Json2Map(text);
    Profile p;
    p.key = EventHelper::TextToInt(map[L"ProfileKey"]);
    p.name = map[L"ProfileName"];
    p.connected = map[L"Connected"] == L"1";
    p.ipAddress = map[L"IpAddress"];
    p.subnetMask = map[L"SubnetMask"];
    p.gateway = map[L"Gateway"];
    p.primaryDns = map[L"PrimaryDnsServer"];
    p.secondaryDns = map[L"SecondaryDnsServer"];
    return p;
}

bool ModuleWired::OnSupport()
{
    WiredAdapter::Adapter adapter;
    return WiredAdapter::Find(adapter) == SystemError::kSuccess;
}

int ModuleWired::OnGetValue()
{
    Current current;
    // 1 only when the adapter is read and set to static addressing. No adapter or a read failure
    // gives 0.
    return ReadCurrent(current) == kDone && current.dhcp == L"no" ? 1 : 0;
}

void ModuleWired::OnCustomData(std::wstring key, std::wstring& value)
{
    if (key == L"AddProfile") {
        // The profile operations answer their result code as text: kDone, a validation code, a
        // list code or a lock code.
        value = std::to_wstring(AddProfile(value));
    } else if (key == L"EditProfile") {
        value = std::to_wstring(EditProfile(value));
    } else if (key == L"DeleteProfile") {
        value = std::to_wstring(DeleteProfile(value));
    } else if (key == L"Connect_DHCP") {
        // The two connect keys answer nothing, so value is left as the caller sent it.
        ConnectDhcp();
    } else if (key == L"Connect_Static") {
        ConnectStatic(value);
    } else if (key == L"GetList") {
        value = GetList();
    } else if (key == L"GetCurIPInfo") {
        value = GetCurIPInfo();
    } else if (key == L"GetCurProfile") {
        value = GetCurProfile(value);
    } else {
        RefuseCustomData(key);
    }
}

int ModuleWired::ReadCurrent(Current& current)
{
    WiredAdapter::Adapter adapter;
    if (WiredAdapter::Find(adapter) != SystemError::kSuccess) {
        LogDebug(L"ModuleWired::ReadCurrent - no adapter: " + WiredAdapter::LastProblem());
        return kNoAdapter;
    }
    WiredAdapter::Config config;
    if (WiredAdapter::ReadCurrent(adapter, config) != SystemError::kSuccess) {
        LogError(L"ModuleWired::ReadCurrent Fail: " + WiredAdapter::LastProblem());
        return kReadFailed;
    }
    // Reset so that a DHCP configuration leaves every address empty and sets only dhcp.
    current = Current();
    current.dhcp = config.automatic ? L"yes" : L"no";
    if (!config.automatic) {
        current.ipAddress = Wide(WiredAdapter::AddressText(config.address));
        // The mask is rebuilt from the prefix. A gateway of 0 reads as empty, and only the first
        // two DNS servers are kept.
        current.subnetMask = Wide(WiredAdapter::AddressText(WiredAdapter::PrefixToMask(config.prefix)));
        current.gateway = config.gateway != 0 ? Wide(WiredAdapter::AddressText(config.gateway)) : L"";
        current.primaryDns = !config.dns.empty() ? Wide(WiredAdapter::AddressText(config.dns[0])) : L"";
        current.secondaryDns = config.dns.size() > 1 ? Wide(WiredAdapter::AddressText(config.dns[1])) : L"";
    }
    return kDone;
}

int ModuleWired::ReadList(std::vector<Profile>& list)
{
    list.clear();
    std::wstring stored;
    const uint32_t rc = SettingsDataBase::Get(kSection, L"Profiles", stored);
    // No stored list yet means an empty list, not an error.
    if (rc == SystemError::kNotFound) {
        return kDone;
    }
    if (rc != SystemError::kSuccess) {
        LogErrorErr(L"ModuleWired::ReadList - Profiles cannot be read", rc);
        return kListDamaged;
    }
    // A list that does not read is kept as it is: writing over it would lose every profile in it.
    const Json::Value root = SerializeUtil::ToJson(stored);
    if (!root.isArray()) {
        LogError(L"ModuleWired::ReadList - Profiles is not a list of profiles, left as it is");
        return kListDamaged;
    }
    for (const auto& item : root) {
        // Every entry must be a string that holds a JSON object. One bad entry clears what was
        // read, so no caller writes a partial list back.
        if (!item.isString() || !SerializeUtil::ToJson(Wide(item.asString())).isObject()) {
            LogError(L"ModuleWired::ReadList - Profiles holds an entry that is not a profile, left as it is");
            list.clear();
            return kListDamaged;
        }
        list.push_back(ProfileOf(Wide(item.asString())));
    }
    MarkConnected(list);
    return kDone;
}

uint32_t ModuleWired::WriteList(const std::vector<Profile>& list)
{
    std::vector<std::wstring> texts;
    for (const Profile& p : list) {
        texts.push_back(ProfileText(p));
    }
    const std::wstring text = SerializeUtil::Vec2Json(texts);
    // A list that would be cut is refused whole, which leaves the stored list as it was. The
    // caller gets kInsufficientBuffer.
    if (text.size() > kMaxStoredText) {
        LogError(L"ModuleWired::WriteList - the list would not fit the settings file, not stored");
        return SystemError::kInsufficientBuffer;
    }
    const uint32_t rc = SettingsDataBase::Set(kSection, L"Profiles", text);
    if (rc != SystemError::kSuccess) {
        LogErrorErr(L"ModuleWired::WriteList Fail", rc);
    }
    return rc;
}

void ModuleWired::MarkConnected(std::vector<Profile>& list)
{
    Current current;
    // Only a static configuration can match, so under DHCP every profile is marked not connected.
    // Address and mask compare 0 as an address; the other three compare it as none.
    const bool fixed = ReadCurrent(current) == kDone && current.dhcp == L"no";
    for (Profile& p : list) {
        p.connected = fixed && Canonical(p.ipAddress, false) == Canonical(current.ipAddress, false) &&
                      Canonical(p.subnetMask, false) == Canonical(current.subnetMask, false) &&
                      Canonical(p.gateway, true) == Canonical(current.gateway, true) &&
                      Canonical(p.primaryDns, true) == Canonical(current.primaryDns, true) &&
                      Canonical(p.secondaryDns, true) == Canonical(current.secondaryDns, true);
    }
}

int ModuleWired::NextKey()
{
    std::wstring stored;
    // The first key ever given is 0. After that, each call stores and returns one more than the
    // stored value.
    if (SettingsDataBase::Get(kSection, L"LastKeyIndex", stored) != SystemError::kSuccess) {
        SettingsDataBase::Set(kSection, L"LastKeyIndex", L"0");
        return 0;
    }
    const int key = EventHelper::TextToInt(stored) + 1;
    SettingsDataBase::Set(kSection, L"LastKeyIndex", std::to_wstring(key));
    return key;
}

int ModuleWired::AddProfile(const std::wstring& data)
{
    Profile profile = ProfileOf(data);
    FileLock lock;
    // The FileLock stays in scope for the whole read, check and write, so two changes cannot
    // overwrite each other's list.
    if (const uint32_t rc = TakeLock(lock, ListLockPath(), true); rc != SystemError::kSuccess) {
        LogErrorErr(L"ModuleWired::AddProfile - the profile list is locked", rc);
        return static_cast<int>(rc);
    }
    std::vector<Profile> list;
    if (const int rc = ReadList(list); rc != kDone) {
        return rc;
    }
    if (const int code = Validate(profile, list, false); code != kDone) {
        return code;
    }
    // The key is taken before the duplicate-address check, so a refused duplicate still advances
    // LastKeyIndex.
    profile.key = NextKey();
    for (const Profile& other : list) {
        // Two profiles with the same five address texts are refused even under different names.
        // The texts are compared as written.
        if (SameAddresses(other, profile)) {
            return kSameAddresses;
        }
    }
    // The caller's Connected value is dropped, and MarkConnected sets it from the adapter.
    profile.connected = false;
    list.push_back(profile);
    MarkConnected(list);
    const uint32_t rc = WriteList(list);
    return rc == SystemError::kSuccess ? kDone : static_cast<int>(rc);
}

int ModuleWired::EditProfile(const std::wstring& data)
{
    const Profile profile = ProfileOf(data);
    FileLock lock;
    if (const uint32_t rc = TakeLock(lock, ListLockPath(), true); rc != SystemError::kSuccess) {
        LogErrorErr(L"ModuleWired::EditProfile - the profile list is locked", rc);
        return static_cast<int>(rc);
    }
    std::vector<Profile> list;
    if (const int rc = ReadList(list); rc != kDone) {
        return rc;
    }
    if (const int code = Validate(profile, list, true); code != kDone) {
        return code;
    }
    for (Profile& p : list) {
        // Every entry with the key is replaced. When none has it, the list is written back
        // unchanged.
        if (p.key == profile.key) {
            p = profile;
        }
    }
    MarkConnected(list);
    const uint32_t rc = WriteList(list);
    return rc == SystemError::kSuccess ? kDone : static_cast<int>(rc);
}

int ModuleWired::DeleteProfile(const std::wstring& data)
{
    FileLock lock;
    if (const uint32_t rc = TakeLock(lock, ListLockPath(), true); rc != SystemError::kSuccess) {
        LogErrorErr(L"ModuleWired::DeleteProfile - the profile list is locked", rc);
        return static_cast<int>(rc);
    }
    std::vector<Profile> list;
    if (const int rc = ReadList(list); rc != kDone) {
        return rc;
    }
    // data must be the key's exact decimal text, so "07" matches no key 7. A key that is not found
    // still rewrites the list.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Profile& p) { return std::to_wstring(p.key) == data; }),
               list.end());
    const uint32_t rc = WriteList(list);
    return rc == SystemError::kSuccess ? kDone : static_cast<int>(rc);
}

void ModuleWired::ConnectDhcp()
{
    WiredAdapter::Adapter adapter;
    if (WiredAdapter::Find(adapter) != SystemError::kSuccess) {
        LogError(L"ModuleWired::Connect_DHCP - no adapter: " + WiredAdapter::LastProblem());
        return;
    }
    FileLock lock;
    // Not waiting: while another apply holds the lock, this request is logged and dropped.
    if (TakeLock(lock, ApplyLockPath(), false) != SystemError::kSuccess) {
        LogError(L"ModuleWired::Connect_DHCP - another configuration is being applied, nothing applied");
        return;
    }
    WiredAdapter::Config config;
    config.automatic = true;
    if (WiredAdapter::Apply(adapter, config) != SystemError::kSuccess) {
        LogError(L"ModuleWired::Connect_DHCP Fail, code=" + std::to_wstring(kApplyFailed) + L": " +
                 WiredAdapter::LastProblem());
    }
}

void ModuleWired::ConnectStatic(const std::wstring& data)
{
    std::vector<Profile> list;
    // The list is read without the list lock; only the apply lock below is taken.
    if (ReadList(list) != kDone) {
        return;
    }
    const auto it = std::find_if(list.begin(), list.end(), [&](const Profile& p) { return std::to_wstring(p.key) == data; });
    if (it == list.end()) {
        return;
    }
    // The stored profile is read again: only numbers reach the adapter.
    WiredAdapter::Config config;
    config.automatic = false;
    uint32_t mask = 0;
    uint32_t dns1 = 0;
    uint32_t dns2 = 0;
    // Validate with an empty list and hasKey true skips the name check and checks only the
    // addresses.
    const bool valid = Validate(*it, {}, true) == kDone && ParseAddress(it->ipAddress, config.address) &&
                       ParseAddress(it->subnetMask, mask) &&
                       (it->gateway.empty() || ParseAddress(it->gateway, config.gateway)) &&
                       (it->primaryDns.empty() || ParseAddress(it->primaryDns, dns1)) &&
                       (it->secondaryDns.empty() || ParseAddress(it->secondaryDns, dns2));
    if (!valid) {
        LogError(L"ModuleWired::Connect_Static - profile " + data + L" holds an address that is not valid, nothing applied");
        return;
    }
    config.prefix = PrefixOf(mask);
    // A server left at 0, from empty text or a second server of "0", is skipped. A second server
    // given without a first moves up to the first place.
    for (uint32_t d : {dns1, dns2}) {
        if (d != 0) {
            config.dns.push_back(d);
        }
    }
    WiredAdapter::Adapter adapter;
    if (WiredAdapter::Find(adapter) != SystemError::kSuccess) {
        LogError(L"ModuleWired::Connect_Static - no adapter: " + WiredAdapter::LastProblem());
        return;
    }
    FileLock lock;
    if (TakeLock(lock, ApplyLockPath(), false) != SystemError::kSuccess) {
        LogError(L"ModuleWired::Connect_Static - another configuration is being applied, nothing applied");
        return;
    }
    if (WiredAdapter::Apply(adapter, config) != SystemError::kSuccess) {
        LogError(L"ModuleWired::Connect_Static Fail, code=" + std::to_wstring(kApplyFailed) + L": " +
                 WiredAdapter::LastProblem());
    }
}

std::wstring ModuleWired::GetList()
{
    FileLock lock;
    if (const uint32_t rc = TakeLock(lock, ListLockPath(), true); rc != SystemError::kSuccess) {
        LogErrorErr(L"ModuleWired::GetList - the profile list is locked", rc);
    } else {
        std::vector<Profile> list;
        std::wstring stored;
        // The list is rewritten only when it reads and a stored value exists, so fresh Connected
        // flags are saved. An absent or damaged list is left untouched.
        if (ReadList(list) == kDone && SettingsDataBase::Get(kSection, L"Profiles", stored) == SystemError::kSuccess) {
            WriteList(list);
        }
    }
    std::wstring stored;
    // The stored text is answered as it stands, also when the lock could not be taken or the list
    // did not read.
    SettingsDataBase::Get(kSection, L"Profiles", stored);
    return stored;
}

std::wstring ModuleWired::GetCurIPInfo()
{
    Current current;
    // Under DHCP, or when the adapter cannot be read, the answer is empty.
    if (ReadCurrent(current) != kDone || current.dhcp != L"no") {
        return std::wstring();
    }
    return SerializeUtil::Map2Json({
        {L"ProfileName", L""},
        {L"IpAddress", current.ipAddress},
        {L"SubnetMask", current.subnetMask},
        {L"Gateway", current.gateway},
        {L"PrimaryDnsServer", current.primaryDns},
        {L"SecondaryDnsServer", current.secondaryDns},
    });
}

std::wstring ModuleWired::GetCurProfile(const std::wstring& data)
{
    std::vector<Profile> list;
    // Read without the list lock. A damaged list or an unknown key answers empty, and the key text
    // is matched exactly as in DeleteProfile.
    if (ReadList(list) != kDone) {
        return std::wstring();
    }
    for (const Profile& p : list) {
        if (std::to_wstring(p.key) == data) {
            return ProfileText(p);
        }
    }
    return std::wstring();
}
