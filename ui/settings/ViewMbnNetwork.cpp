/*
 * Network-mode page for a module in this process. QueryActive reads the modem's supported-class
 * answer and the current mode, then returns a closure that rebuilds the drop-down items and modes_
 * together, so item i maps to modes_[i]. Picking an item sends that item's mode code to the
 * module. An unknown answer leaves the list empty, and a mode missing from the list leaves nothing
 * selected.
 */
#include "ui/settings/ViewMbnNetwork.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "modules/framework/ModuleRegistry.h"
#include "ui/toolkit/FocusManager.h"

#include <QPainter>

#include <algorithm>

namespace {

// Layout distances in unscaled units, scaled when drawing; kDescriptionGap is used both above the
// description and above the drop-down.
constexpr float kDescriptionGap = 20.0f;
constexpr float kDropDownMinWidth = 216.0f;
constexpr float kDropDownWidth = 500.0f;
constexpr float kDropDownHeight = 32.0f;
constexpr float kBottomGap = 20.0f;

// Pairs a text key with the mode code sent to and read from the module.
struct Item {
    const wchar_t* key;
    int mode;
};

// The items by the modem's answer: "0" without the 3G classes, "1" with them.
std::vector<Item> ItemsFor(const std::wstring& supported)
{
    if (supported == L"0") {
        return {{L"PC_NORVANESETTINGS_MBN_5GLTE", 0}, {L"PC_NORVANESETTINGS_MBN_LTE", 1}};
    }
    if (supported == L"1") {
        return {{L"PC_NORVANESETTINGS_MBN_5GLTE3G", 0},
                {L"PC_NORVANESETTINGS_MBN_LTE3G", 1},
                {L"PC_NORVANESETTINGS_MBN_3G", 2}};
    }
    // Any other answer, including an empty one, gives no items.
    return {};
}

}  // namespace

ViewMbnNetwork::ViewMbnNetwork() = default;

ViewInfoRecord ViewMbnNetwork::GetInfo()
{
    ViewInfoRecord info;
    info.category = 3;
    info.page = 16;
    info.moduleType = kModuleType;
    info.title = GetLocalizedString(L"PC_NORVANESETTINGS_MBN_TITLE");
    info.description = GetLocalizedString(L"PC_NORVANESETTINGS_MBN_DESC");
    info.flag = 1;
    return info;
}

bool ViewMbnNetwork::IsSupported() { return GetModule(kModuleType)->Support(); }

void ViewMbnNetwork::CreateControls()
{
    // The mode is the page's control; it has no switch of its own.
    toggle_.ShowWindow(false);
    dropDown_.Create(GetSafeHwnd(), kIdMode);
    dropDown_.SetMinWidth(Scaled(kDropDownMinWidth));
}

std::function<void()> ViewMbnNetwork::QueryActive()
{
    IModule* module = GetModule(kModuleType);
    // If the module leaves this empty, ItemsFor yields no items.
    std::wstring supported;
    module->CustomData(L"SupportedDataClass", supported);
    const int mode = module->GetValue();
    return [this, supported, mode] {
        // Items and codes are cleared together and refilled in step, keeping their indexes
        // aligned.
        dropDown_.ClearItems();
        modes_.clear();
        for (const Item& item : ItemsFor(supported)) {
            dropDown_.AddItem(GetLocalizedString(item.key));
            modes_.push_back(item.mode);
        }
        const auto it = std::find(modes_.begin(), modes_.end(), mode);
        // For example, answer "1" with mode 2 selects item 2, while mode 2 under answer "0"
        // selects nothing (-1).
        dropDown_.SetCurrentItem(it == modes_.end() ? -1 : static_cast<int>(it - modes_.begin()));
        if (dropDown_.IsWindow()) {
            RequestRender();
        }
    };
}

int ViewMbnNetwork::DrawPage(QPainter& target, const QRect& rect)
{
    const int titleEnd = DrawTitle(target, true);
    const int top = DrawDescription(target, titleEnd + Scaled(kDescriptionGap), true);
    const QRect dropRect(rect.left(), top + Scaled(kDescriptionGap), Scaled(kDropDownWidth), Scaled(kDropDownHeight));
    dropDown_.SetPosition(dropRect);
    dropDown_.Draw(target, dropRect);
    return dropRect.bottom() + 1 + Scaled(kBottomGap) - rect.top();
}

void ViewMbnNetwork::OnControlEvent(int id, intptr_t value)
{
    // Rejects other controls and any index outside the current list, including negative ones.
    if (id != kIdMode || value < 0 || static_cast<size_t>(value) >= modes_.size()) {
        return;
    }
    // Sends the stored mode code of the chosen item.
    GetModule(kModuleType)->SetValue(modes_[static_cast<size_t>(value)]);
}

void ViewMbnNetwork::CollectFocusables() { Wts::FocusManager::Instance().Add(&dropDown_); }
