#pragma once

#include "platform/PowerSupply.h"
#include "ui/settings/ViewOnOff.h"

#include <string>

// An on/off feature of the system-support service whose switch may only be
// used on one power source (maximum performance on mains power, for example).
// Shown, it reads the power source and the switch's state; while the switch
// may not be used it is disabled, the title and description are drawn faint
// and a note under the description says why. The concrete views state the
// rule in their definition; a view whose rule is more than the power source
// overrides ToggleEnabled.
class ViewPowerSourceRule : public ViewOnOff {
public:
    enum class EnabledOn { MainsPower, BatteryPower, AnyPowerSource };
    enum class OnWhen { NonZero, One };

    struct Rule {
        EnabledOn enabledOn = EnabledOn::MainsPower;
        // Which answers of the module's GetOnOff show the switch on.
        OnWhen onWhen = OnWhen::One;
        // The note drawn while the switch is disabled; nullptr for none.
        const wchar_t* noteKey = nullptr;
    };

    // The definition's path is always the service's.
    ViewPowerSourceRule(const Definition& definition, const Rule& rule);

    int GetPreferredHeight() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    int DrawPage(QPainter& target, const QRect& rect) override;

    // Whether the switch may be used on this power source.
    virtual bool ToggleEnabled(const platform::PowerSupply::Status& power) const;
    // Whether a GetOnOff answer of the module shows the switch on.
    bool ShowsOn(int value) const;

    const Rule& GetRule() const { return rule_; }
    bool IsToggleEnabled() const { return enabled_; }
    const std::wstring& Note() const { return note_; }

private:
    Rule rule_;
    std::wstring note_;
    // The rule's answer for the power source read last (until then: enabled).
    bool enabled_ = true;
};
