// The quick menu ("-Background") of the real executable on a private X
// server, against a service that keeps its features in memory, driven with
// real pointer input.
#include "tests/notify/PrivateSessionBus.h"
#include "tests/notify/X11TestClient.h"
#include "tests/notify/XvfbServer.h"
#include "tests/quickmenu/FakeSystemSupportService.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include "foundation/SettingsDataBase.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/MachinePaths.h"
#include "ui/quickmenu/DlgQuickMenu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using testsupport::ChildProcess;
using testsupport::FakeSystemSupportService;
using testsupport::TestMachineRoot;
using testsupport::X11TestClient;
using testsupport::XvfbServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Title the menu's window is found by in every test. WaitForWindows with a count of 1 or 0 follows
// the menu showing or hiding, and Windows gives the current set.
const std::string kTitle = "{5A68050E-D9A4-4804-B5BA-CE696290F5FE}";
// Tile fills compared against grabbed pixels. kOn is a tile whose service value is 1, kOff a tile
// at 0 or an empty slot, and kPressed a tile held under the pointer button. Pixel masks off the
// alpha byte so the 24-bit values compare directly.
constexpr QRgb kOn = 0x0C7DCC;
constexpr QRgb kOff = 0x2F3133;
constexpr QRgb kPressed = 0x656B70;

// The keyboard of the test's X server: keys typed through XTest reach the
// window that has the input focus, as a user's typing does.
class XKeyboard {
public:
    // Opens a second connection to the test display, separate from client_. If the open fails,
    // display_ stays null: IsOpen reports that and the destructor skips the close.
    explicit XKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~XKeyboard()
    {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    // Copying is deleted so exactly one object closes the connection.
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    bool IsOpen() const { return display_ != nullptr; }

    // Gives window the input focus, as a window manager does for the window it activates.
    void Focus(unsigned long window)
    {
        // RevertToParent hands focus to the parent if the window goes away. XSync waits for the
        // server to apply the focus before the next Type is sent.
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    void Type(KeySym symbol, bool shift = false)
    {
        // Keycodes come from the server's current keymap on each call, so the symbols map whatever
        // keyboard layout Xvfb uses.
        const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        // Shift goes down before the key and up after it, so the server sees a shifted key. For
        // example, Type(XK_Tab, true) is Shift+Tab, which the tests use to step focus backwards.
        if (shift) {
            XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
        }
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (shift) {
            XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
        }
        // XSync returns once the server has handled the fake events, so a pixel wait that follows
        // starts after the keys arrived.
        XSync(display_, False);
    }

private:
    Display* display_;
};

// Each test gets a fresh machine root, X server, pointer client, keyboard and in-memory service.
// SetUp puts settings and files in place before any test calls StartMenu, so a test that changes
// them (SetMains, Offer, SetValue) must do so before starting the menu.
class QuickMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT in SetUp stops the test before its body runs if any fixture member failed to come
        // up.
        ASSERT_TRUE(x_.IsRunning());
        ASSERT_TRUE(client_.IsOpen());
        ASSERT_TRUE(service_.IsListening());
        // Settings the menu reads when it starts: the language and the quick-settings module
        // switch. NothingToShowEndsAtOnce overrides OnOff to show the menu exits when it is off.
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
        ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
        // We are the console user, so programs the menu starts run as us.
        testsupport::WriteFileBytes(root_.Resolve("/run/systemd/sessions/c1"),
                                    "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
        // Session c1 is active on seat0 and belongs to our effective uid; the files are written
        // under the test root.
        testsupport::WriteFileBytes(root_.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
        // Default is mains power. Tests that need battery call SetMains(false) themselves, after
        // SetUp and before StartMenu.
        SetMains(true);
        // The service reports the quick-settings feature itself as supported, apart from the
        // per-tile names Offer sets.
        service_.SetSupported(L"QuickSettings", true);
    }

    void TearDown() override
    {
        // Every menu started is killed, even ones that already exited. Then any process still
        // running under the root is killed too, such as the settings application the link starts.
        for (auto& menu : menus_) {
            menu->Kill(SIGKILL);
        }
        testsupport::KillProcessesOfRoot(root_.Path());
    }

    // Writes a fake AC adapter, online or not by mains, and a battery at 80 percent. The tests
    // show the maximum-performance tile becomes unavailable when mains is false.
    void SetMains(bool mains)
    {
        testsupport::WriteFileBytes(root_.Resolve("/sys/class/power_supply/AC/type"), "Mains\n");
        testsupport::WriteFileBytes(root_.Resolve("/sys/class/power_supply/AC/online"), mains ? "1\n" : "0\n");
        testsupport::WriteFileBytes(root_.Resolve("/sys/class/power_supply/BAT0/type"), "Battery\n");
        testsupport::WriteFileBytes(root_.Resolve("/sys/class/power_supply/BAT0/capacity"), "80\n");
    }

    // Tiles of these module types (by service name), all supported, each with a value.
    void Offer(const std::vector<std::pair<int, std::wstring>>& tiles, int value = 1)
    {
        // Builds a quoted array of type numbers. For example, {{1, AutoBoot}, {5,
        // KeyboardBacklightLevel}} gives ["1","5"]: a comma goes in only once list holds more than
        // the opening bracket.
        std::wstring list = L"[";
        for (const auto& [type, name] : tiles) {
            list += (list.size() > 1 ? L"," : L"") + (L"\"" + std::to_wstring(type) + L"\"");
            // Each name is marked supported and given the same value. Tests that want a different
            // value for one tile call SetValue afterwards, as the nine-tile test does.
            service_.SetSupported(name, true);
            service_.SetValue(name, value);
        }
        service_.SetTileList(list + L"]");
    }

    ChildProcess& StartMenu()
    {
        // Menus are held through unique_ptr so the reference returned stays valid when a later
        // StartMenu grows the vector, as in the second-start test.
        menus_.push_back(std::make_unique<ChildProcess>());
        // EXPECT rather than ASSERT because a fatal assertion cannot return from a function that
        // returns a reference. The executable runs with -Background and root_'s path.
        EXPECT_TRUE(menus_.back()->Start(TestMachineRoot::BinDir() + "/NorvaneSettings", {"-Background"}, {},
                                         root_.Path()));
        return *menus_.back();
    }

    // The menu's window once it is shown and its refresh has been painted.
    X11TestClient::Window WaitForMenu(ChildProcess& menu, size_t refreshedTiles)
    {
        // Waits up to 10 s for exactly one window with the title; on failure the menu's stderr is
        // printed.
        const auto windows = client_.WaitForWindows(kTitle, 1, 10s);
        EXPECT_EQ(windows.size(), 1u) << menu.Stderr();
        if (windows.empty()) {
            // A default window has id 0, so the caller's ASSERT_NE(window.id, 0u) stops the test.
            return {};
        }
        // The predicate accepts any colour, so this returns after one grab at the last refreshed
        // tile's fill point (tile 0 when there are none). The wait for the refresh itself is the
        // loop below.
        EXPECT_TRUE(WaitForPixel(windows[0], refreshedTiles == 0 ? 0 : static_cast<int>(refreshedTiles) - 1,
                                 [](QRgb) { return true; }));
        // Let the last refresh results reach the screen.
        const auto deadline = Clock::now() + 2s;
        // Polls the service's request log until it holds at least refreshedTiles entries, or 2 s
        // pass. For example, WaitForMenu(menu, 9) waits for nine requests.
        while (Clock::now() < deadline && service_.RequestsOf(L"").size() < refreshedTiles) {
            std::this_thread::sleep_for(10ms);
        }
        // The replies to the counted requests still have to be painted, so a fixed pause follows.
        std::this_thread::sleep_for(150ms);
        return windows[0];
    }

    // A point inside tile i where its fill shows (left of the texts, inside the outline).
    static QPoint FillPoint(const X11TestClient::Window& window, int i)
    {
        // TileRect at scale 1.0 gives tile i in window coordinates. A point 6 px inside the left
        // edge at half height lies in the fill, left of the texts.
        const QRect tile = DlgQuickMenu::TileRect(i, 1.0f);
        return window.frame.topLeft() + QPoint(tile.left() + 6, tile.top() + tile.height() / 2);
    }
    static QPoint Centre(const X11TestClient::Window& window, int i)
    {
        // Screen coordinates of the tile's centre, used as the click target.
        return window.frame.topLeft() + DlgQuickMenu::TileRect(i, 1.0f).center();
    }

    // Grabs a single pixel and keeps only its low 24 bits, so it compares with kOn, kOff and
    // kPressed.
    QRgb Pixel(const QPoint& point) { return client_.Grab(QRect(point, QSize(1, 1))).pixel(0, 0) & 0xFFFFFF; }

    bool WaitForPixel(const X11TestClient::Window& window, int tile, const std::function<bool(QRgb)>& pred,
                      std::chrono::milliseconds timeout = 5s)
    {
        const auto deadline = Clock::now() + timeout;
        // The predicate is checked before the clock, so even a zero timeout samples once. After
        // that it polls every 10 ms.
        for (;;) {
            if (pred(Pixel(FillPoint(window, tile)))) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    bool WaitForTileColour(const X11TestClient::Window& window, int tile, QRgb colour)
    {
        return WaitForPixel(window, tile, [colour](QRgb rgb) { return rgb == colour; });
    }

    // Converts the timeout to milliseconds for ChildProcess::WaitFor, which returns whether the
    // menu exited and fills in its exit code.
    static bool WaitForExit(ChildProcess& menu, int& code, std::chrono::milliseconds timeout)
    {
        return menu.WaitFor(static_cast<int>(timeout.count()), code);
    }

    // Where tile i's focus ring shows: left of the tile, in the gap between the tiles.
    static QPoint MarkPoint(const X11TestClient::Window& window, int i)
    {
        const QRect tile = DlgQuickMenu::TileRect(i, 1.0f);
        // 4 px left of the tile, in the gap between tiles. A tile's focus ring draws pure white
        // there.
        return window.frame.topLeft() + QPoint(tile.left() - 4, tile.top() + tile.height() / 2);
    }

    // The tiles whose focus ring shows, once exactly those show (or the last look after the timeout).
    std::vector<int> WaitForMarkedTiles(const X11TestClient::Window& window, int tiles, const std::vector<int>& expected)
    {
        // Every poll rescans all tiles and stops as soon as the marked set equals expected. On
        // timeout the last scan is returned, so the caller's EXPECT_EQ prints what actually
        // showed. An empty expected set matches as soon as no gap is white.
        std::vector<int> marked;
        const auto deadline = Clock::now() + 3s;
        do {
            marked.clear();
            for (int i = 0; i < tiles; ++i) {
                if (Pixel(MarkPoint(window, i)) == 0xFFFFFF) {
                    marked.push_back(i);
                }
            }
            if (marked == expected) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        } while (Clock::now() < deadline);
        return marked;
    }

    // Whether the link's ring shows: white right of its caption, which ends 20 pixels from the edge.
    bool LinkMarked(const X11TestClient::Window& window)
    {
        // Scans an 8×55 strip starting at (500, 20) in the window. In the 520-pixel-wide frame
        // that is the last 20 columns, right of the link caption. Any pure white pixel counts as
        // the ring.
        const QImage strip = client_.Grab(QRect(window.frame.topLeft() + QPoint(500, 20), QSize(8, 55)));
        for (int y = 0; y < strip.height(); ++y) {
            for (int x = 0; x < strip.width(); ++x) {
                if ((strip.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) {
                    return true;
                }
            }
        }
        return false;
    }

    bool WaitForLinkMark(const X11TestClient::Window& window, bool marked)
    {
        const auto deadline = Clock::now() + 3s;
        // Polls every 10 ms until the ring's presence matches marked, giving up after 3 s.
        while (LinkMarked(window) != marked) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Members are built in declaration order: root_ first, then the server on its path, then
    // client_ and keyboard_ on the server's display. They are destroyed in reverse, so both
    // connections close before the server stops.
    TestMachineRoot root_;
    XvfbServer x_{root_.Path()};
    X11TestClient client_{x_.Display()};
    XKeyboard keyboard_{x_.Display()};
    FakeSystemSupportService service_;
    std::vector<std::unique_ptr<ChildProcess>> menus_;
};

}  // namespace

TEST_F(QuickMenuTest, NineTilesLieFourPerRowInTheLowerRightCorner)
{
    // Ten entries, but type 7 is last, so the first nine keep their list order as tile indices 0
    // to 8.
    Offer({{1, L"AutoBoot"}, {3, L"SilentMode"}, {2, L"USBCharging"}, {4, L"USBChargingS3"},
           {5, L"KeyboardBacklightLevel"}, {6, L"BatteryLifeExtenderPlus"}, {27, L"OutdoorPlus"},
           {29, L"DisplayLace"}, {13, L"MaxPerformance"}, {7, L"Tonara"}});
    // The third and sixth entries are set to 0, so tiles 2 and 5 must show kOff.
    service_.SetValue(L"USBCharging", 0);
    service_.SetValue(L"BatteryLifeExtenderPlus", 0);
    ChildProcess& menu = StartMenu();
    const auto window = WaitForMenu(menu, 9);
    ASSERT_NE(window.id, 0u);
    // The frame is 520×510 and touches the screen's lower right corner. On a 1920×1080 screen, for
    // example, it would start at (1400, 570).
    EXPECT_EQ(window.frame, QRect(x_.Width() - 520, x_.Height() - 510, 520, 510));

    // Type 7 has no tile kind and takes no place: nine tiles, the ninth alone in row three.
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(WaitForTileColour(window, i, i == 2 || i == 5 ? kOff : kOn)) << "tile " << i;
    }
    // Slots 9 to 11 complete row three and show the background colour, not a tile.
    for (int i = 9; i < 12; ++i) {
        EXPECT_EQ(Pixel(FillPoint(window, i)), kOff) << "no tile " << i;
    }
}

TEST_F(QuickMenuTest, ClicksSwitchThroughTheServiceAndStepTheKeyboardLight)
{
    // Both tiles start at 0, so the first click switches AutoBoot on.
    Offer({{1, L"AutoBoot"}, {5, L"KeyboardBacklightLevel"}}, 0);
    ChildProcess& menu = StartMenu();
    const auto window = WaitForMenu(menu, 2);
    ASSERT_NE(window.id, 0u);
    EXPECT_TRUE(WaitForTileColour(window, 0, kOff));

    client_.Click(Centre(window, 0).x(), Centre(window, 0).y());
    ASSERT_TRUE(service_.WaitForCount(L"AutoBoot:SetOnOff::1", 1, 5s));
    EXPECT_TRUE(WaitForTileColour(window, 0, kOn));
    EXPECT_EQ(service_.Value(L"AutoBoot"), 1);

    // 0 -> 30 -> 60 -> 100 -> 0: four clicks, four requests in order.
    for (int click = 0; click < 4; ++click) {
        client_.Click(Centre(window, 1).x(), Centre(window, 1).y());
        ASSERT_TRUE(service_.WaitForCount(L"KeyboardBacklightLevel:SetValue:", click + 1, 5s));
    }
    const auto sets = service_.RequestsOf(L"KeyboardBacklightLevel:SetValue:");
    EXPECT_EQ(sets, (std::vector<std::wstring>{L"KeyboardBacklightLevel:SetValue::1", L"KeyboardBacklightLevel:SetValue::2",
                                               L"KeyboardBacklightLevel:SetValue::3",
                                               L"KeyboardBacklightLevel:SetValue::0"}));
    // After the fourth click the light is back at 0, so its tile shows kOff.
    EXPECT_TRUE(WaitForTileColour(window, 1, kOff));
    // Each click tells the windows to refresh.
    EXPECT_GE(service_.RequestsOf(L"KeyboardBacklightLevel:GetValue:").size(), 2u);
}

TEST_F(QuickMenuTest, UnavailableTilesAndPressesReleasedElsewhereChangeNothing)
{
    SetMains(false);  // on battery the maximum-performance tile is unavailable
    Offer({{13, L"MaxPerformance"}, {3, L"SilentMode"}}, 0);
    ChildProcess& menu = StartMenu();
    const auto window = WaitForMenu(menu, 2);
    ASSERT_NE(window.id, 0u);

    // A click on the unavailable tile sends no request, which the check after the pause below
    // confirms.
    client_.Click(Centre(window, 0).x(), Centre(window, 0).y());
    // Press on the silent tile, release on the other one.
    client_.MoveTo(Centre(window, 1).x(), Centre(window, 1).y());
    client_.Press();
    // While the button is held, the tile shows the pressed fill.
    EXPECT_TRUE(WaitForTileColour(window, 1, kPressed));
    client_.MoveTo(Centre(window, 0).x(), Centre(window, 0).y());
    // Released over another tile, the press switches neither tile: both return to kOff.
    client_.Release();
    EXPECT_TRUE(WaitForTileColour(window, 1, kOff));
    EXPECT_TRUE(WaitForTileColour(window, 0, kOff));
    // Gives any stray request time to reach the service before its absence is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(service_.RequestsOf(L"MaxPerformance:SetOnOff").empty());
    EXPECT_TRUE(service_.RequestsOf(L"SilentMode:SetOnOff").empty());
    int code = 0;
    // A zero timeout only checks whether the menu has already exited.
    EXPECT_FALSE(menu.WaitFor(0, code)) << "the menu is still open";
}

TEST_F(QuickMenuTest, AClickOutsideHidesAtOnceAndEndsASecondLater)
{
    Offer({{1, L"AutoBoot"}});
    ChildProcess& menu = StartMenu();
    const auto window = WaitForMenu(menu, 1);
    ASSERT_NE(window.id, 0u);
    const auto clicked = Clock::now();
    // (100, 100) lies far from the window at the lower right corner.
    client_.Click(100, 100);
    EXPECT_TRUE(client_.WaitForWindows(kTitle, 0, 500ms).empty()) << menu.Stderr();
    int code = -1;
    ASSERT_TRUE(WaitForExit(menu, code, 5s));
    EXPECT_EQ(code, 0);
    const auto lived = Clock::now() - clicked;
    // Hidden within half a second, but the process lives on for about a second before exiting with
    // code 0.
    EXPECT_GE(lived, 900ms);
    EXPECT_LT(lived, 3s);
}

// A hung service: the refresh pass waits in its first tile's call. Closing
// never waits for it, the pass asks for no further tile, and a "Refresh" that
// comes while the hidden menu waits to end starts no pass.
TEST_F(QuickMenuTest, ClosingNeverWaitsForARefreshThatWaitsForAHungService)
{
    Offer({{1, L"AutoBoot"}, {3, L"SilentMode"}});
    // Hold makes AutoBoot's GetOnOff block until Release, so the refresh pass stays in its first
    // tile's call.
    service_.Hold(L"AutoBoot:GetOnOff");
    ChildProcess& menu = StartMenu();
    ASSERT_EQ(client_.WaitForWindows(kTitle, 1, 10s).size(), 1u) << menu.Stderr();
    // Waiting for the held call to arrive ensures the click comes while the pass is stuck.
    ASSERT_TRUE(service_.WaitForCount(L"AutoBoot:GetOnOff", 1, 5s));
    const auto clicked = Clock::now();
    client_.Click(100, 100);
    EXPECT_TRUE(client_.WaitForWindows(kTitle, 0, 500ms).empty());
    MsgApp refresh;
    refresh.action = L"Refresh";
    // Refresh is sent to the menu's pipe while the hidden menu waits to end.
    MsgSender::SendJson(PipeName::FromReceiver(L"NorSysSupQuick"), refresh);
    int code = -1;
    ASSERT_TRUE(WaitForExit(menu, code, 10s)) << menu.Stderr();
    EXPECT_EQ(code, 0);
    const auto lived = Clock::now() - clicked;
    EXPECT_GE(lived, 900ms);
    // Exit timing matches the normal close, so neither the hung call nor the Refresh delayed it.
    EXPECT_LT(lived, 2s);
    // After Release, AutoBoot shows one call and SilentMode none: the stopped pass and the Refresh
    // asked for nothing more.
    service_.Release();
    EXPECT_EQ(service_.RequestsOf(L"AutoBoot:GetOnOff").size(), 1u);
    EXPECT_TRUE(service_.RequestsOf(L"SilentMode:GetOnOff").empty());
}

TEST_F(QuickMenuTest, ASecondStartLeavesExactlyOneMenuTheNewerOne)
{
    Offer({{1, L"AutoBoot"}});
    ChildProcess& first = StartMenu();
    ASSERT_NE(WaitForMenu(first, 1).id, 0u);
    ChildProcess& second = StartMenu();
    int code = -1;
    // Starting a second menu makes the first exit with code 0.
    ASSERT_TRUE(WaitForExit(first, code, 10s));
    EXPECT_EQ(code, 0);
    const auto windows = client_.WaitForWindows(kTitle, 1, 10s);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].pid, second.Pid());
    // The pause shows that no extra window appears after the handover.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client_.Windows(kTitle).size(), 1u);
}

TEST_F(QuickMenuTest, TheLinkStartsTheSettingsApplicationAndEndsThreeSecondsLater)
{
    // Debug is switched on so the launch is written as a [DBG] line in the log read at the end.
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
    Offer({{1, L"AutoBoot"}});
    ChildProcess& menu = StartMenu();
    const auto window = WaitForMenu(menu, 1);
    ASSERT_NE(window.id, 0u);
    // The link's caption ends 20 px from the right edge, on the title's row.
    const auto clicked = Clock::now();
    // 40 px left of the right edge and 52 px below the top falls on the link caption.
    client_.Click(window.frame.right() - 40, window.frame.top() + 52);
    EXPECT_TRUE(client_.WaitForWindows(kTitle, 0, 1s).empty());
    int code = -1;
    ASSERT_TRUE(WaitForExit(menu, code, 8s));
    EXPECT_EQ(code, 0);
    // The menu hides within a second but exits only about three seconds after the click.
    EXPECT_GE(Clock::now() - clicked, 2900ms);
    const std::string log = testsupport::ReadFileBytes(platform::MachinePaths::DataDir() + "/NorvaneSettings.log");
    EXPECT_NE(log.find("[DBG]AppUtil::LaunchApp: com.norvane.NorvaneSettings \n"), std::string::npos) << log;
}

TEST_F(QuickMenuTest, ADisplayChangeEndsItAtOnce)
{
    Offer({{1, L"AutoBoot"}});
    ChildProcess& menu = StartMenu();
    ASSERT_NE(WaitForMenu(menu, 1).id, 0u);
    const auto changed = Clock::now();
    // Unlike a click outside, the display change ends the menu in well under 900 ms.
    ASSERT_TRUE(client_.ChangeResolution(1024, 768));
    int code = -1;
    ASSERT_TRUE(WaitForExit(menu, code, 5s));
    EXPECT_EQ(code, 0);
    EXPECT_LT(Clock::now() - changed, 900ms);
}

TEST_F(QuickMenuTest, CloseOverThePipeEndsIt)
{
    Offer({{1, L"AutoBoot"}});
    ChildProcess& menu = StartMenu();
    ASSERT_NE(WaitForMenu(menu, 1).id, 0u);
    MsgApp close;
    close.action = L"Close";
    // The test expects SendJson to return 0 for a delivered Close.
    EXPECT_EQ(MsgSender::SendJson(PipeName::FromReceiver(L"NorSysSupQuick"), close), 0u);
    int code = -1;
    ASSERT_TRUE(WaitForExit(menu, code, 5s));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(client_.Windows(kTitle).empty());
}

TEST_F(QuickMenuTest, NothingToShowEndsAtOnce)
{
    struct Case {
        const wchar_t* onOff;
        const wchar_t* tiles;
    };
    // Switched off here; no tile of a kind the menu knows.
    for (const Case& c : {Case{L"0", L"[\"1\"]"}, Case{L"1", L"[\"7\",\"8\"]"}}) {
        // Each case sets OnOff afresh, since the loop shares one fixture.
        ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", c.onOff), 0u);
        // AutoBoot stays supported, so only the switch or the unknown tile types leave nothing to
        // show.
        service_.SetSupported(L"AutoBoot", true);
        service_.SetTileList(c.tiles);
        ChildProcess& menu = StartMenu();
        int code = -1;
        // Each case's menu exits with code 0 within 5 s and never shows a window.
        ASSERT_TRUE(WaitForExit(menu, code, 5s));
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(client_.Windows(kTitle).empty());
    }
}

TEST_F(QuickMenuTest, TabStepsThroughTheTilesAndTheLinkSpaceAndEnterSwitchEscapeCloses)
{
    SetMains(false);  // on battery the maximum-performance tile is unavailable: no focus stop
    // With value 0 on all three tiles, Space must switch SilentMode on and Enter back off.
    Offer({{1, L"AutoBoot"}, {13, L"MaxPerformance"}, {3, L"SilentMode"}}, 0);
    ChildProcess& menu = StartMenu();
    const auto window = WaitForMenu(menu, 3);
    ASSERT_NE(window.id, 0u);
    ASSERT_TRUE(keyboard_.IsOpen());
    // Without focus, the typed keys would not reach the menu.
    keyboard_.Focus(window.id);
    EXPECT_EQ(WaitForMarkedTiles(window, 3, {}), std::vector<int>{}) << "nothing marked before the first Tab";

    // Forward: the first tile, the third (the second cannot be switched), the link, round again.
    keyboard_.Type(XK_Tab);
    EXPECT_EQ(WaitForMarkedTiles(window, 3, {0}), std::vector<int>{0});
    keyboard_.Type(XK_Tab);
    EXPECT_EQ(WaitForMarkedTiles(window, 3, {2}), std::vector<int>{2});
    EXPECT_FALSE(LinkMarked(window));
    keyboard_.Type(XK_Tab);
    EXPECT_TRUE(WaitForLinkMark(window, true));
    EXPECT_EQ(WaitForMarkedTiles(window, 3, {}), std::vector<int>{});
    keyboard_.Type(XK_Tab);
    EXPECT_EQ(WaitForMarkedTiles(window, 3, {0}), std::vector<int>{0});
    EXPECT_TRUE(WaitForLinkMark(window, false));
    // Back: the link, then the third tile.
    keyboard_.Type(XK_Tab, true);
    EXPECT_TRUE(WaitForLinkMark(window, true));
    keyboard_.Type(XK_Tab, true);
    EXPECT_EQ(WaitForMarkedTiles(window, 3, {2}), std::vector<int>{2});

    // Space and Enter switch the marked tile through the service, as clicks do.
    keyboard_.Type(XK_space);
    ASSERT_TRUE(service_.WaitForCount(L"SilentMode:SetOnOff::1", 1, 5s));
    EXPECT_TRUE(WaitForTileColour(window, 2, kOn));
    keyboard_.Type(XK_Return);
    ASSERT_TRUE(service_.WaitForCount(L"SilentMode:SetOnOff::0", 1, 5s));
    EXPECT_TRUE(WaitForTileColour(window, 2, kOff));
    // Only the marked tile switched; the unmarked and unavailable tiles got no request.
    EXPECT_TRUE(service_.RequestsOf(L"AutoBoot:SetOnOff").empty());
    EXPECT_TRUE(service_.RequestsOf(L"MaxPerformance:SetOnOff").empty());

    // Escape ends the menu at once.
    const auto pressed = Clock::now();
    keyboard_.Type(XK_Escape);
    int code = -1;
    ASSERT_TRUE(WaitForExit(menu, code, 5s));
    EXPECT_EQ(code, 0);
    // Escape ends the menu as fast as a display change, not after the delay of a click outside.
    EXPECT_LT(Clock::now() - pressed, 900ms);
}

TEST_F(QuickMenuTest, EnterOnTheMarkedLinkStartsTheSettingsApplication)
{
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
    Offer({{1, L"AutoBoot"}});
    ChildProcess& menu = StartMenu();
    const auto window = WaitForMenu(menu, 1);
    ASSERT_NE(window.id, 0u);
    keyboard_.Focus(window.id);
    // With nothing marked yet, Shift+Tab reaches the link first.
    keyboard_.Type(XK_Tab, true);
    ASSERT_TRUE(WaitForLinkMark(window, true));
    keyboard_.Type(XK_Return);
    EXPECT_TRUE(client_.WaitForWindows(kTitle, 0, 1s).empty());
    int code = -1;
    ASSERT_TRUE(WaitForExit(menu, code, 8s));
    EXPECT_EQ(code, 0);
    const std::string log = testsupport::ReadFileBytes(platform::MachinePaths::DataDir() + "/NorvaneSettings.log");
    EXPECT_NE(log.find("[DBG]AppUtil::LaunchApp: com.norvane.NorvaneSettings \n"), std::string::npos) << log;
    // Enter on the link starts the application without switching any tile.
    EXPECT_TRUE(service_.RequestsOf(L"AutoBoot:SetOnOff").empty());
}

TEST_F(QuickMenuTest, AHoveredTileKeepsItsTextWhiteAndBrightensItsOutline)
{
    Offer({{1, L"AutoBoot"}, {3, L"SilentMode"}}, 1);
    ChildProcess& menu = StartMenu();
    const auto window = WaitForMenu(menu, 2);
    ASSERT_NE(window.id, 0u);
    ASSERT_TRUE(WaitForTileColour(window, 0, kOn));
    const QRect tile = DlgQuickMenu::TileRect(0, 1.0f).translated(window.frame.topLeft());
    // The outline's place: 2 to 4 pixels inside the tile's edge.
    const QPoint outline(tile.left() + 3, tile.center().y());
    // Before the hover, the outline matches the on fill.
    ASSERT_EQ(Pixel(outline), kOn);

    client_.MoveTo(tile.center().x(), tile.center().y());
    const auto deadline = Clock::now() + 3s;
    // Polls for up to 3 s until the hover changes the outline's colour.
    while (Pixel(outline) == kOn && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(Pixel(outline), kOn) << "the hover outline shows";
    EXPECT_EQ(Pixel(FillPoint(window, 0)), kOn) << "the fill stays";
    // The title's strokes are still pure white, not a grey that reads as unavailable.
    const QImage text = client_.Grab(tile.adjusted(10, 10, -10, -tile.height() / 2));
    int white = 0;
    for (int y = 0; y < text.height(); ++y) {
        for (int x = 0; x < text.width(); ++x) {
            const QRgb rgb = text.pixel(x, y);
            // A pixel with all three channels at 250 or above counts as white text.
            white += (qRed(rgb) >= 250 && qGreen(rgb) >= 250 && qBlue(rgb) >= 250) ? 1 : 0;
        }
    }
    // More than 20 such pixels means the title strokes stayed white.
    EXPECT_GT(white, 20);
}
