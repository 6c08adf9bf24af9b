#pragma once

#include "modules/framework/IModule.h"
#include "modules/power/PowerPlan.h"

#include <string>

// A firmware mode that also runs the machine on a power scheme of its own:
// switching it on remembers the scheme that was active and changes to the
// mode's scheme, switching it off puts the remembered one back (PowerPlan).
// The stored state ("1"/"0" under the mode's section and key) is the mode's
// state; the firmware is told on every switch. Other modes that exclude this
// one are sent "Reset" when it goes on; a "Reset" it gets switches it off
// with its toast.
//
// The scheme is backed up only when the mode really goes on (its stored
// state was not on) and restored only when it really goes off, so switching
// on twice keeps the original and switching off while off leaves the user's
// scheme alone. The whole switch runs under PowerPlan::SchemeLock().
class PowerSchemeMode : public IModule {
public:
    struct Definition {
        const wchar_t* section;
        const wchar_t* stateKey;
        int schemeType;        // PowerPlan scheme type of the mode
        const wchar_t* toast;  // shown when a "Reset" switches it off
    };

    explicit PowerSchemeMode(const Definition& definition) : definition_(definition) {}

    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

protected:
    // Sends "Reset" to the modes this one excludes (on switching on).
    virtual void ResetOthers() = 0;
    // Tells the firmware the new state.
    virtual void SendFirmware(int onOff) = 0;
    // Switches off with the toast when on; the clients refresh in every case.
    void Reset();

    const Definition& GetDefinition() const { return definition_; }

private:
    PowerPlan::BackupRecord Backup() const;

    Definition definition_;
};
