/*
 * Base for on/off switches that may only be used on certain power supplies. The constructor forces
 * the service path. QueryActive reads the power status and the module's answer, then returns a
 * closure that stores the enabled flag and updates the switch. DrawPage uses that flag to draw the
 * title and description faint and to add the note. Subclasses change the decision by overriding
 * ToggleEnabled, which QueryActive calls virtually.
 */
#include "ui/settings/ViewPowerSourceRule.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "messaging/EventHelper.h"

#include <QPainter>

namespace {

constexpr float kDescriptionGap = 20.0f;
constexpr float kTextGap = 10.0f;

// Whatever path a concrete view's definition sets is replaced, so every view built on this class
// talks to the service.
ViewOnOff::Definition OnTheService(ViewOnOff::Definition definition)
{
    definition.path = ViewOnOff::Path::Service;
    return definition;
}

const wchar_t* PowerSourceName(uint8_t acLineStatus)
{
    // Used only for the log line: 1 and 0 are the two known states, and any other byte reads as
    // unknown.
    switch (acLineStatus) {
    case 1: return L"AC";
    case 0: return L"battery";
    default: return L"unknown";
    }
}

}  // namespace

ViewPowerSourceRule::ViewPowerSourceRule(const Definition& definition, const Rule& rule)
    : ViewOnOff(OnTheService(definition)), rule_(rule)
{
}

int ViewPowerSourceRule::GetPreferredHeight() { return Scaled(500); }

void ViewPowerSourceRule::CreateControls()
{
    note_ = rule_.noteKey != nullptr ? GetLocalizedString(rule_.noteKey) : std::wstring();
}

bool ViewPowerSourceRule::ToggleEnabled(const platform::PowerSupply::Status& power) const
{
    switch (rule_.enabledOn) {
    case EnabledOn::MainsPower: return power.acLineStatus == 1;
    case EnabledOn::BatteryPower: return power.acLineStatus == 0;
    case EnabledOn::AnyPowerSource: return true;
    }
    // Reached only by an enum value outside the three, which leaves the switch usable.
    return true;
}

bool ViewPowerSourceRule::ShowsOn(int value) const
{
    // Example: an answer of 2 shows on under NonZero but off under One, and a negative answer is
    // on only under NonZero.
    return rule_.onWhen == OnWhen::NonZero ? value != 0 : value == 1;
}

std::function<void()> ViewPowerSourceRule::QueryActive()
{
    // A machine that shows no power supply keeps the status unknown.
    platform::PowerSupply::Status power;
    platform::PowerSupply::GetStatus(power);
    const bool enabled = ToggleEnabled(power);
    const int type = GetDefinition().moduleType;
    // An empty answer (the module could not be asked) shows the switch off, whatever the rule
    // says.
    const std::optional<int> value = EventHelper::Instance().QueryOnOff(type);
    const bool on = value.has_value() && ShowsOn(*value);
    LogDebug(Info().title + L"::PowerSource " + PowerSourceName(power.acLineStatus) + L", switch " +
             (enabled ? L"enabled" : L"disabled"));
    // All reading is done before this point; the closure only copies the results into enabled_ and
    // the switch, so DrawPage sees the flag set by the last applied query.
    return [this, enabled, on] {
        enabled_ = enabled;
        toggle_.SetOn(on);
        toggle_.EnableWindow(enabled);
        if (toggle_.IsWindow()) {
            RequestRender();
        }
    };
}

int ViewPowerSourceRule::DrawPage(QPainter& target, const QRect& rect)
{
    const int titleEnd = DrawTitle(target, enabled_);
    int textEnd = DrawDescription(target, titleEnd + Scaled(kDescriptionGap), enabled_);
    if (!enabled_ && !note_.empty()) {
        // The note says why the switch cannot be used, so it is not faint.
        textEnd = DrawBodyText(target, note_, textEnd + Scaled(kTextGap), true);
    }
    // The switch sits one gap under whichever text ended last: the note when it is drawn,
    // otherwise the description.
    const QRect toggleRect(rect.left(), textEnd + Scaled(kTextGap), Scaled(200), Scaled(20));
    toggle_.SetPosition(toggleRect);
    toggle_.Draw(target, toggleRect);
    // The page height runs from the rect's top to the switch's bottom, plus a scaled 20-unit
    // margin.
    return toggleRect.bottom() + 1 + Scaled(20) - rect.top();
}
