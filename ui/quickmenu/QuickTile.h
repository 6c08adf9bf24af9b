#pragma once

#include <QRect>

#include <optional>
#include <string>

// One square of the quick menu: a feature of the system-support service with
// its name and state. The tile's behaviour follows its kind; every read and
// change goes to the service (EventHelper), never to this process's modules.
class QuickTile {
public:
    enum class Kind { OnOff, Level, Mode, Colour };

    // Looks: normal, hover, pressed, unavailable.
    static constexpr int kLookNormal = 0;
    static constexpr int kLookHover = 1;
    static constexpr int kLookPressed = 2;
    static constexpr int kLookUnavailable = 3;

    // What a refresh found: applied to the tile on the user-interface thread.
    struct State {
        int value = -1;
        std::wstring status;
        int look = kLookNormal;
    };

    int type = 0;
    Kind kind = Kind::OnOff;
    std::wstring title;
    std::wstring status;
    int value = -1;
    std::wstring extra;      // display colour: the service's "SupportAuto" answer
    int look = kLookNormal;
    bool alwaysLit = false;
    QRect rect;
    // Counts the clicks: a refresh asked for before the latest click brings old news.
    unsigned clicks = 0;

    // The tile of a module type; none for a type without a tile kind. The
    // first display-colour tile asks the service about the display once per process.
    static std::optional<QuickTile> Make(int type);

    // Reads the state from the service and runs the check. Reads only type
    // and kind, so it may run on any thread while the tile is painted.
    static State Refresh(int type, Kind kind);
    void Apply(const State& state);

    // Changes the feature (user-interface thread).
    void Click();

    bool IsAvailable() const { return look != kLookUnavailable; }
    // Drawn in the "on" colours.
    bool IsLit() const { return value != 0 || alwaysLit; }

    // The status text of a value for a kind.
    static std::wstring StatusOf(int type, Kind kind, int value);
    // Forgets the display facts asked once per process (tests).
    static void ResetForTesting();
};
