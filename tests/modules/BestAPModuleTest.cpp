// The best-AP feature on the simulated machine: the firmware simulator's Wi-Fi
// radio, the real system-support service and norvanectl, and the module in
// this process.
#include "messaging/SerializeUtil.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/ModuleSet.h"
#include "modules/network/BestAP.h"
#include "modules/network/ModuleBestAP.h"
#include "modules/network/WirelessNetwork.h"
#include "platform/WifiDevice.h"
#include "tests/framework/LogCapture.h"
#include "tests/modules/PowerTestRig.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::WifiDevice;
using testsupport::LogCapture;
using testsupport::PowerTestRig;

namespace {

// By default the request is not ad hoc and uses auth 7 and cipher 4. The open-network case passes
// 1 and 0, the values listed for "Cafe <&Guest>". The utf8 flag is always "0".
std::string ConnectJson(const std::string& ssid, const std::string& password, int auth = 7, int cipher = 4,
                        int adhoc = 0)
{
    return SerializeUtil::ToUtf8(SerializeUtil::Map2Json({{L"ssid", SerializeUtil::ToWide(ssid)},
                                                          {L"password", SerializeUtil::ToWide(password)},
                                                          {L"adhoc", std::to_wstring(adhoc)},
                                                          {L"authAlgorithm", std::to_wstring(auth)},
                                                          {L"cipherAlgorithm", std::to_wstring(cipher)},
                                                          {L"utf8", L"0"}}));
}

std::vector<BestAPItem> Listed(std::string* raw = nullptr)
{
    std::string out;
    std::string err;
    EXPECT_EQ(PowerTestRig::Ctl({"custom", "BestAP", "GetBestAPList"}, &out, &err), 0) << err;
    // Only one trailing newline from norvanectl is removed. An empty list stays "" for the
    // raw-text checks.
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    if (raw != nullptr) {
        *raw = out;
    }
    std::vector<BestAPItem> items;
    // A parse failure is reported through EXPECT but the possibly partial items are still
    // returned. Callers that index into them assert the size first.
    EXPECT_TRUE(BestAP::ParseListText(SerializeUtil::ToWide(out), items)) << out;
    return items;
}

std::vector<std::string> Profiles()
{
    std::vector<std::string> names;
    // Profiles are read from the simulated interface wlp0s20f3.
    WifiDevice::ProfileNames("wlp0s20f3", names);
    return names;
}

// Records the Wi-Fi events the simulated radio reports.
struct EventLog {
    // The mutex guards events. The watch callback appends under it and notifies changed so WaitFor
    // can wake.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WifiDevice::Event> events;

    bool WaitFor(WifiDevice::Event::Kind kind, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The count is taken again on each wake. The wait succeeds once at least count events of
        // that kind are logged, and gives false after 10 s.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                                     [&](const WifiDevice::Event& e) { return e.kind == kind; })) >= count;
        });
    }
};

}  // namespace

TEST(BestAPModuleTest, TheDefaultNetworksAreRankedAndAWrongKeyFailsWhileTheRightOneConnects)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());

    // In score order, one row per network (Home's 2.4 GHz entry gives way to its 5 GHz one), the hidden one absent.
    std::string raw;
    std::vector<BestAPItem> items = Listed(&raw);
    std::vector<std::wstring> ssids;
    std::vector<int> scores;
    for (const auto& i : items) {
        ssids.push_back(i.ssid);
        scores.push_back(i.score);
    }
    EXPECT_EQ(ssids, (std::vector<std::wstring> {L"Home", L"Cafe <&Guest>", L"Office@@N@@Lab", L"Neighbour", L"Attic"}))
        << raw;
    // Home's 100 comes from its 5 GHz entry. The scores must fall from row to row, so list order
    // follows score.
    EXPECT_EQ(scores, (std::vector<int> {100, 62, 51, 39, 34})) << raw;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].maxSpeed, 866);
    EXPECT_EQ(items[0].qualityClass, 5);
    EXPECT_EQ(items[0].connected, 0);
    EXPECT_EQ(items[1].auth, 1);
    EXPECT_EQ(items[1].cipher, 0);
    EXPECT_EQ(items[4].overlapping, 0);
    // The '@' signs of the name reach the raw text as %40. The parsed SSID still reads
    // "Office@@N@@Lab".
    EXPECT_NE(raw.find("Office%40%40N%40%40Lab"), std::string::npos);  // no forged row

    // A wrong key: the request is taken, the radio reports the failure, nothing joins.
    EventLog log;
    WifiDevice::Watch watch;
    ASSERT_TRUE(watch.Start([&](const WifiDevice::Event& e) {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.events.push_back(e);
        log.changed.notify_all();
    }));
    std::string out;
    std::string err;
    // Connect only hands the request on, so "0" means taken, not joined. The join's outcome comes
    // through the watch.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "BestAP", "Connect", ConnectJson("Home", "wrong-horse")}, &out, &err), 0) << err;
    EXPECT_EQ(out, "0\n");
    ASSERT_TRUE(log.WaitFor(WifiDevice::Event::Kind::ConnectionFailed));
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        const auto failed = std::find_if(log.events.begin(), log.events.end(), [](const WifiDevice::Event& e) {
            return e.kind == WifiDevice::Event::Kind::ConnectionFailed;
        });
        // The radio's reason code is passed through unchanged.
        EXPECT_EQ(failed->reason, 7u);
        EXPECT_EQ(failed->profileName, "Home");
        EXPECT_EQ(std::string(failed->ssid.begin(), failed->ssid.end()), "Home");
    }
    EXPECT_EQ(Listed()[0].connected, 0);
    // The profile written for the failed attempt stays. It is deleted before the right key so that
    // attempt starts without a profile.
    EXPECT_EQ(Profiles(), std::vector<std::string> {"Home"});
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "BestAP", "DeleteProfile", "Home"}, &out, &err), 0) << err;
    EXPECT_TRUE(Profiles().empty());

    // The right key: joined, the row first and connected, with its profile.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "BestAP", "Connect", ConnectJson("Home", "correct-horse")}, &out, &err), 0) << err;
    EXPECT_EQ(out, "0\n");
    ASSERT_TRUE(log.WaitFor(WifiDevice::Event::Kind::ConnectionComplete));
    items = Listed();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].ssid, L"Home");
    EXPECT_EQ(items[0].connected, 1);
    EXPECT_EQ(items[0].hasProfile, 1);
    EXPECT_EQ(items[0].profileName, L"Home");

    // An existing profile is kept: another key for the same network changes nothing stored.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "BestAP", "Connect", ConnectJson("Home", "other-key")}, &out, &err), 0) << err;
    // The count of 2 waits for a second completion on top of the first one.
    ASSERT_TRUE(log.WaitFor(WifiDevice::Event::Kind::ConnectionComplete, 2));

    ASSERT_EQ(PowerTestRig::Ctl({"custom", "BestAP", "Disconnect"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "0\n");
    ASSERT_TRUE(log.WaitFor(WifiDevice::Event::Kind::Disconnected));
    EXPECT_EQ(Listed()[0].connected, 0);
    watch.Stop();

    // Neither the service's log nor its answers ever held a key.
    const std::string serviceLog = rig.ServiceLog();
    EXPECT_NE(serviceLog.find("CustomData key=Connect"), std::string::npos);
    for (const char* key : {"wrong-horse", "correct-horse", "other-key"}) {
        EXPECT_EQ(serviceLog.find(key), std::string::npos) << key;
    }
    Json::Value show;
    show["cmd"] = "show";
    // The simulator's "show" output is the radio's full state. The correct key must not appear in
    // it either, even after the join.
    const std::string shown = Json::FastWriter().write(rig.sim.Control(show));
    EXPECT_EQ(shown.find("correct-horse"), std::string::npos);
}

TEST(BestAPModuleTest, HostileNamesReachTheStoreIntactAndUnseenAdHocOrNoInterfaceAreErrors)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ModuleSet::CreateAndRegister();
    IModule* module = GetModule(ModuleBestAP::kType);
    ASSERT_NE(module, nullptr);
    // A settle time of 0 keeps the in-process calls from waiting between radio steps.
    WirelessNetwork::Instance().SetSettleMs(0);
    EXPECT_TRUE(module->Support());

    // An open network whose name holds markup: stored under that very name, connected.
    std::wstring data = SerializeUtil::ToWide(ConnectJson("Cafe <&Guest>", "", 1, 0));
    // CustomData returns true when the function is known. Its answer replaces data, so data must
    // be reset before each call.
    ASSERT_TRUE(module->CustomData(L"Connect", data));
    EXPECT_EQ(data, L"0");
    WifiDevice::Profile stored;
    // The markup characters must survive into the stored profile's SSID. The encryption is "none"
    // for an open network.
    ASSERT_EQ(WifiDevice::GetProfile("wlp0s20f3", "Cafe <&Guest>", stored), 0u);
    EXPECT_EQ(std::string(stored.ssid.begin(), stored.ssid.end()), "Cafe <&Guest>");
    EXPECT_EQ(stored.encryption, "none");
    ASSERT_TRUE(PowerTestRig::WaitUntil([] {
        WifiDevice::Connection c;
        return WifiDevice::Current("wlp0s20f3", c) == 0 && c.profileName == "Cafe <&Guest>";
    }));

    // A key XML cannot carry: nothing stored, an error answer.
    data = SerializeUtil::ToWide(ConnectJson("Office@@N@@Lab", std::string("lab\x01key")));
    ASSERT_TRUE(module->CustomData(L"Connect", data));
    EXPECT_NE(data, L"0");
    // No profile was stored, and looking one up gives 1168. The missing-interface case below
    // answers with the same code.
    EXPECT_EQ(WifiDevice::GetProfile("wlp0s20f3", "Office@@N@@Lab", stored), 1168u);

    // Ad hoc to a network nobody sees: 1, not success.
    data = SerializeUtil::ToWide(ConnectJson("Nowhere", "x", 7, 4, 1));
    ASSERT_TRUE(module->CustomData(L"Connect", data));
    EXPECT_EQ(data, L"1");

    // The interface gone: the error of the radio, not success.
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "interface", "remove"}), 0);
    data = SerializeUtil::ToWide(ConnectJson("Home", "correct-horse"));
    ASSERT_TRUE(module->CustomData(L"Connect", data));
    EXPECT_EQ(data, L"1168");
    // Support depends on the interface being present, so it turns false once it is removed.
    EXPECT_FALSE(module->Support());

    // The on/off value is the settings database's.
    EXPECT_EQ(module->GetOnOff(), 0);
    EXPECT_TRUE(module->SetOnOff(1));
    EXPECT_EQ(module->GetOnOff(), 1);
    // SetOnOff writes "1" to the BestAP key of the ModuleBestAP section, and GetOnOff reads it
    // back.
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleBestAP", L"BestAP"), L"1");
    std::wstring unknown;
    EXPECT_FALSE(module->CustomData(L"Nope", unknown));
}

TEST(BestAPModuleTest, ARadioSwitchedOffHearsNothingAndAScanFaultGivesTheEmptyList)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "connect", "Home", "correct-horse"}), 0);
    std::vector<BestAPItem> items = Listed();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].connected, 1);
    // A network joined by the simulator's own command has no profile written by the module.
    EXPECT_EQ(items[0].hasProfile, 0);  // joined from outside: no profile of ours

    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "radio", "off"}), 0);
    // raw starts as "unset", so an empty raw afterwards shows that Listed wrote the empty reply.
    std::string raw = "unset";
    Listed(&raw);
    EXPECT_EQ(raw, "");
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "radio", "on"}), 0);
    EXPECT_EQ(Listed().size(), 5u);

    // The link dropped with the radio; a new access point shows up in its place in the ranking.
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "ap", "add",
                                           R"({"ssid":"Fresh","bssid":"02:4e:56:00:00:09","channel":149,"quality":99,)"
                                           R"("auth":9,"cipher":4,"key":"sae-key"})"}),
              0);
    items = Listed();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[1].ssid, L"Fresh");  // 5 GHz, class 3: 65 + 19
    EXPECT_EQ(items[1].score, 84);
    EXPECT_EQ(items[1].auth, 9);
    // After the radio cycle no row is connected, including Home's.
    EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](const BestAPItem& i) { return i.connected != 0; }));

    // A failed scan: the empty text, once; then the list again.
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "fault", "scan", "31", "--count", "1"}), 0);
    Listed(&raw);
    EXPECT_EQ(raw, "");
    EXPECT_EQ(Listed().size(), 6u);
    // Without a Wi-Fi interface the feature is not offered.
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "interface", "remove"}), 0);
    std::string out;
    std::string err;
    // With the interface gone norvanectl fails and names the feature as not supported, instead of
    // returning an empty list.
    EXPECT_NE(PowerTestRig::Ctl({"custom", "BestAP", "GetBestAPList"}, &out, &err), 0);
    EXPECT_NE(err.find("not supported"), std::string::npos) << err;
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "interface", "add"}), 0);
    EXPECT_EQ(Listed().size(), 6u);
}

TEST(BestAPModuleTest, AScanAndConnectsAtOnceShareTheDeviceUnderOneLock)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ModuleBestAP module;
    WirelessNetwork& network = WirelessNetwork::Instance();
    network.SetSettleMs(0);
    // wrong is shared by both threads and is set on any failed connect or radio check.
    std::atomic<bool> wrong {false};
    std::thread connects([&] {
        for (int i = 0; i < 5; ++i) {
            // Each round connects with a profile and then deletes it. So the profile list is empty
            // again once the thread ends.
            if (network.Connect(L"Home", 0, 7, 4, L"correct-horse") != 0) {
                wrong = true;
            }
            network.HasProfile(L"Home");
            network.DeleteProfile(L"Home");
        }
    });
    std::thread checks([&] {
        for (int i = 0; i < 20; ++i) {
            int state = WirelessNetwork::kRadioUnknown;
            // The radio must read as on during every concurrent connect and list.
            if (!network.GetRadioState(state) || state != WirelessNetwork::kRadioOn) {
                wrong = true;
            }
            network.ProfileMatches(L"Home", 7, 4);
        }
    });
    // The main thread lists at the same time. Each list must still parse and hold at least the
    // five default networks.
    for (int i = 0; i < 10; ++i) {
        std::wstring list;
        ASSERT_TRUE(module.CustomData(L"GetBestAPList", list));
        std::vector<BestAPItem> items;
        ASSERT_TRUE(BestAP::ParseListText(list, items)) << SerializeUtil::ToUtf8(list);
        EXPECT_GE(items.size(), 5u);
    }
    connects.join();
    checks.join();
    EXPECT_FALSE(wrong);
    EXPECT_TRUE(Profiles().empty());
}

TEST(BestAPModuleTest, TheLinkNoLongerHeardStaysListedAsConnectedAtTheEnd)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ModuleBestAP module;
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "connect", "Home", "correct-horse"}), 0);
    std::wstring text;
    ASSERT_TRUE(module.CustomData(L"GetBestAPList", text));
    std::vector<BestAPItem> items;
    ASSERT_TRUE(BestAP::ParseListText(text, items));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].ssid, L"Home");
    EXPECT_EQ(items[0].connected, 1);

    // Both of Home's access points fall silent while the link holds: remembered, listed last.
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "ap", "remove", "02:4e:56:00:00:01"}), 0);
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "ap", "remove", "02:4e:56:00:00:02"}), 0);
    ASSERT_TRUE(module.CustomData(L"GetBestAPList", text));
    ASSERT_TRUE(BestAP::ParseListText(text, items));
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items.back().ssid, L"Home");
    EXPECT_EQ(items.back().connected, 1);
    // The remembered row keeps the score it had. It is placed after the scanned rows, so "Cafe
    // <&Guest>" comes first.
    EXPECT_EQ(items.back().score, 100);
    EXPECT_EQ(items[0].ssid, L"Cafe <&Guest>");

    // Once the link is gone too, so is the row.
    ASSERT_EQ(testsupport::SimMachine::Cli({"wifi", "disconnect"}), 0);
    ASSERT_TRUE(module.CustomData(L"GetBestAPList", text));
    ASSERT_TRUE(BestAP::ParseListText(text, items));
    // Without the link nothing keeps Home, so only the four other networks remain.
    EXPECT_EQ(items.size(), 4u);
}
