#pragma once

#include "ui/settings/ViewBase.h"

// A simple on/off feature: the standard layout (title, description, header
// toggle) over one module type, reached in this process (local) or through
// the system-support service. The concrete views only fill in the definition.
class ViewOnOff : public ViewBase {
public:
    enum class Path { Local, Service };

    struct Definition {
        int category = 0;
        int page = 0;
        int moduleType = 0;
        Path path = Path::Local;
        const wchar_t* titleKey = L"";
        const wchar_t* descriptionKey = L"";
        // Between the two description texts: "\r\n" (a line break) or "\r\n\r\n" (a blank line).
        const wchar_t* joiner = L"";
        const wchar_t* secondDescriptionKey = nullptr;
    };

    explicit ViewOnOff(const Definition& definition);

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    std::function<void()> QueryActive() override;
    void OnMainSwitch(bool on) override;

    const Definition& GetDefinition() const { return definition_; }

private:
    Definition definition_;
};
