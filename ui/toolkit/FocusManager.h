#pragma once

#include "ui/toolkit/IFocusable.h"

#include <cstddef>
#include <vector>

namespace Wts {

// The process-wide keyboard focus list: an ordered list of IFocusable items
// (not owned) and the index of the current one. The top-level window that owns
// the list rebuilds it when its page changes (Reset, then Add of each
// container, which adds its contents depth first). User-interface thread only.
class FocusManager {
public:
    static FocusManager& Instance();

    void Reset();
    // Appends item, then lets it add its own focusable children.
    void Add(IFocusable* item);
    // The item at the index; with an empty list a dummy that does nothing.
    IFocusable* GetCurrent();
    // Step to the next / previous item that can take the focus, wrapping
    // around. At most one full round: when no item can take the focus the
    // index ends where it started; an empty list does nothing.
    void MoveNext();
    void MovePrevious();

    size_t Count() const { return items_.size(); }
    size_t Index() const { return index_; }
    // Makes item current when it is in the list (a click moved the focus there).
    bool SetCurrent(IFocusable* item);

private:
    FocusManager() = default;

    std::vector<IFocusable*> items_;
    size_t index_ = 0;
};

}  // namespace Wts
