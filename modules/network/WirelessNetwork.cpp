/*
 * Puts all use of the first wireless interface behind m_lock. Each public method locks and then
 * calls a Locked variant, and the Locked variants call each other without locking again. The
 * device comes from m_manager: InitLocked opens it, or GetRadioStateLocked does with up to three
 * tries. Connect reuses a stored profile whose connection type, authentication and encryption
 * match; otherwise it builds a new document from a fresh scan. m_profileXml keeps the document
 * chosen last, and the event listener is attached once, after the radio state could be read.
 */
#include "modules/network/WirelessNetwork.h"

#include "foundation/Logger.h"
#include "platform/RfKill.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <chrono>
#include <thread>
#include <vector>

using platform::RfKill;
using platform::StringConv;
using platform::SystemError;
using platform::WifiDevice;

WirelessNetwork& WirelessNetwork::Instance()
{
    // Built on first use and only once, even when the first calls come at the same time, as the
    // language guarantees for function-local statics. It is destroyed at program exit.
    static WirelessNetwork instance;
    return instance;
}

WirelessNetwork::~WirelessNetwork()
{
    // Event delivery ends before the object does.
    if (WlanDevice* device = m_device) {
        device->ClearListener();
    }
}

void WirelessNetwork::OnWlanEvent(const WlanEventRecord& record)
{
    std::wstring message = record.message;
    // Record messages end in "\r\n" (see WlanDevice::ToRecord), and the line breaks are cut so
    // each log entry stays one line: "ACM Scan Complete.\r\n" logs as "ACM Scan Complete.".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
        message.pop_back();
    }
    LogDebug(L"WirelessNetwork::OnWlanEvent " + message + (record.ssid.empty() ? L"" : L" " + record.ssid));
}

void WirelessNetwork::Init()
{
    std::lock_guard<std::mutex> lock(m_lock);
    InitLocked();
}

void WirelessNetwork::InitLocked()
{
    // The devices are built once: a device that has the listener is never replaced under it.
    if (!m_built) {
        m_built = m_manager.OpenDevice();
        m_device = m_manager.GetDevice(0);
    }
    // Stays kRadioUnknown when the state cannot be read or no radio is listed, and that value is
    // what m_radioState receives.
    int state = kRadioUnknown;
    // The listener is attached only when the radio could be read. m_listenerFlag keeps a later
    // Init from attaching it a second time.
    if (GetRadioStateLocked(state) && m_listenerFlag != 1 && m_device != nullptr) {
        if (m_device->SetListener([this](const WlanEventRecord& record) { OnWlanEvent(record); })) {
            m_listenerFlag = 1;
        }
    }
    m_radioState = state;
}

bool WirelessNetwork::GetRadioState(int& state)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return GetRadioStateLocked(state);
}

bool WirelessNetwork::GetRadioStateLocked(int& state)
{
    // Up to three tries while no device is known. When the listing works but shows no interface,
    // GetDevice(0) stays null and false is returned.
    for (int attempt = 0; attempt < 3 && m_device == nullptr; ++attempt) {
        m_built = m_manager.OpenDevice();
        m_device = m_manager.GetDevice(0);
    }
    if (m_device == nullptr) {
        LogDebug(L"[DEBUG]WirelessNetwork - GetRadioState m_device = null");
        return false;
    }
    std::vector<RfKill::Radio> radios;
    const uint32_t rc = RfKill::WifiRadios(radios);
    if (rc == SystemError::kNotSupported) {
        LogDebug(L"Querying radio state is not supported.");
        return false;
    }
    if (rc != SystemError::kSuccess) {
        return false;
    }
    // The last radio listed decides. With an empty list, state keeps the caller's value and true
    // is still returned.
    for (const RfKill::Radio& radio : radios) {
        state = radio.softBlocked ? kRadioOff : kRadioOn;
    }
    return true;
}

bool WirelessNetwork::HasProfile(const std::wstring& name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return HasProfileLocked(name);
}

bool WirelessNetwork::HasProfileLocked(const std::wstring& name)
{
    if (m_device == nullptr) {
        InitLocked();
    }
    if (m_device == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    if (WifiDevice::ProfileNames(m_device->Guid(), names) != SystemError::kSuccess) {
        return false;
    }
    // Names are compared as UTF-8 bytes, exactly and with case.
    const std::string wanted = StringConv::WideToUtf8(name);
    for (const std::string& n : names) {
        if (n == wanted) {
            return true;
        }
    }
    return false;
}

bool WirelessNetwork::ProfileMatches(const std::wstring& ssid, uint32_t auth, uint32_t cipher)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return ProfileMatchesLocked(ssid, auth, cipher);
}

bool WirelessNetwork::ProfileMatchesLocked(const std::wstring& ssid, uint32_t auth, uint32_t cipher)
{
    if (m_device == nullptr) {
        InitLocked();
    }
    // HasProfileLocked may run InitLocked again. A profile that is not stored counts as a
    // mismatch.
    if (m_device == nullptr || !HasProfileLocked(ssid)) {
        return false;
    }
    WifiDevice::Profile stored;
    if (WifiDevice::GetProfile(m_device->Guid(), StringConv::WideToUtf8(ssid), stored) != SystemError::kSuccess) {
        return false;
    }
    // The stored profile is written back out as XML, and three of its elements are compared with
    // the texts for auth and cipher. For example, auth 7 with cipher 4 must find "ESS", "WPA2PSK"
    // and "AES".
    const std::wstring xml = StoredProfileXml(stored);
    const auto type = XmlElementText(xml, L"connectionType");
    const auto authentication = XmlElementText(xml, L"authentication");
    const auto encryption = XmlElementText(xml, L"encryption");
    if (!type || !authentication || !encryption || *type != L"ESS" || *authentication != AuthenticationText(auth) ||
        *encryption != EncryptionText(cipher)) {
        return false;
    }
    // Only a match replaces m_profileXml here; Connect then hands this document on.
    // StoredProfileXml writes no key material into it.
    m_profileXml = xml;
    return true;
}

uint32_t WirelessNetwork::Connect(const std::wstring& ssid, int adhoc, uint32_t auth, uint32_t cipher,
                                  const std::wstring& password)
{
    // result is settled under the lock. The settling wait after the block runs for every outcome,
    // failures included.
    uint32_t result = SystemError::kSuccess;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_device == nullptr) {
            InitLocked();
        }
        if (m_device == nullptr) {
            // No wireless interface: nothing was joined.
            result = SystemError::kNotFound;
        } else if (adhoc != 0) {
            // Ad hoc joins bypass the stored-profile check and m_profileXml, and give only 0 or 1.
            result = m_device->ConnectAdHoc(ssid, password) ? 0 : 1;
        } else {
            if (!ProfileMatchesLocked(ssid, auth, cipher)) {
                // Cleared so that a failed build leaves an empty document. SetProfile refuses an
                // empty document before the layer is asked to connect.
                m_profileXml.clear();
                const auto list = m_device->RefreshAvailableNetworks();
                // The hex SSID comes from the entry in this scan whose decoded text equals ssid.
                const std::wstring hex = SsidToHex(ssid, list ? &*list : nullptr);
                auto [built, xml] = BuildProfileXml(ssid, hex, auth, cipher, password);
                if (built) {
                    m_profileXml = xml;
                }
            }
            result = m_device->Connect(StringConv::WideToUtf8(ssid), m_profileXml);
        }
    }
    // The link settles meanwhile; other callers may use the device.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_settleMs.load()));
    return result;
}

void WirelessNetwork::DeleteProfile(const std::wstring& name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_device != nullptr) {
        // Does nothing without a device, since no InitLocked is tried here, and the layer's result
        // is dropped.
        WifiDevice::DeleteProfile(m_device->Guid(), StringConv::WideToUtf8(name));
    }
}

uint32_t WirelessNetwork::Disconnect()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_device == nullptr) {
        InitLocked();
    }
    // kNotFound when even InitLocked finds no interface.
    return m_device != nullptr ? WifiDevice::Disconnect(m_device->Guid()) : SystemError::kNotFound;
}

std::wstring WirelessNetwork::ProfileXml()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy taken under the lock.
    return m_profileXml;
}
