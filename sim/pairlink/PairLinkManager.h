#pragma once

#include "platform/BluezClient.h"
#include "platform/WindowMailbox.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

// The earphones' companion of the simulated machine (the maker's
// "PairLinkManager"): finds the maker's earphones on Bluetooth, pairs,
// connects and disconnects them, and keeps the list of paired earphones in
// "NebulaBTSettings.BT" in the user's runtime directory (a JSON array of
// objects with "Index", "DeviceName" and "Status": "Connected", "Paired",
// "Connecting" or "Disconnecting"; mode 0600, replaced whole). Its window
// mailbox (class and title "PairLinkManager") takes from the earphones module:
//   1325, 1326   show / hide the tray entry (sent)
//   1327, 1328   connect / disconnect the earphones of index wParam (posted;
//                unpaired earphones are paired first)
//   1331..1333   sync on, sync off, background task failed (logged)
//   WM_CLOSE     end (sent)
// It tells the module "EVENT_DEVICE_CHANGE" after each change of the list and
// asks it for the toast "TOAST_EARLETS_CONN_<index>$<key>$<name>" once for
// each pair of unpaired earphones nearby. The Bluetooth work runs on the main
// thread, never inside the mailbox. It ends when the system bus goes away.
class PairLinkManager {
public:
    static constexpr const wchar_t* kClass = L"PairLinkManager";
    static constexpr const wchar_t* kTitle = L"PairLinkManager";
    static constexpr const char* kListFile = "NebulaBTSettings.BT";
    static constexpr const wchar_t* kFoundKey = L"PC_NORVANESETTINGS_TOAST_EARLETS_FOUND";
    static constexpr std::chrono::seconds kDiscoveryTime {30};
    static constexpr size_t kMaxNameInId = 64;

    // A device's own name made fit for a toast id: "$", ":" and control
    // characters become "_", at most kMaxNameInId characters.
    static std::wstring NameForId(const std::wstring& name);
    // The list file of the calling user.
    static std::string ListPath();

    // Opens the mailbox and serves until WM_CLOSE or stop; returns the exit
    // code (1 when another companion answers already).
    int Run(const std::wstring& argument, const volatile int& stop);

private:
    enum class Kind { Changed, Connect, Disconnect, Close };
    struct Job {
        Kind kind;
        int64_t index;
    };
    struct Earphones {
        int index = 0;
        std::string path;
        std::string name;
        bool paired = false;
        bool connected = false;
        std::wstring transient;  // "Connecting" / "Disconnecting" while a request runs
    };

    bool OnLetter(const platform::WindowMailbox::Letter& letter);
    void Post(Job job);
    void Refresh();
    void WriteList();
    void ConnectIndex(int64_t index, bool connect);
    void Discover(bool start);
    Earphones* ByIndex(int64_t index);

    platform::BluezClient bluez_;
    platform::WindowMailbox mailbox_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::map<std::string, Earphones> earphones_;  // by object path
    std::set<std::string> toasted_;
    std::string adapter_;
    std::string written_;
    int nextIndex_ = 0;
};
