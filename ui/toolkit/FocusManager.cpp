/*
 * Keeps the process-wide Tab order as a flat vector of unowned IFocusable pointers plus a current
 * index. Add appends an item and then lets it append its children, so the order is depth first,
 * with each parent before its contents. Moving skips items that refuse the focus and wraps around.
 * An index left out of range after the list shrinks is brought back in range: by GetCurrent to 0,
 * by the moves through the modulo.
 */
#include "ui/toolkit/FocusManager.h"

#include "foundation/Logger.h"

namespace Wts {

namespace {

// Answers every question with yes and ignores everything else.
class DummyFocusable : public IFocusable {
public:
    void CollectFocusables() override {}
    bool CanFocusNext() override { return true; }
    bool CanFocusPrevious() override { return true; }
    void OnKey(int) override {}
    void TakeFocus() override {}
};

}  // namespace

FocusManager& FocusManager::Instance()
{
    static FocusManager manager;
    return manager;
}

void FocusManager::Reset()
{
    items_.clear();
    index_ = 0;
}

void FocusManager::Add(IFocusable* item)
{
    if (item == nullptr) {
        return;
    }
    items_.push_back(item);
    item->CollectFocusables();
}

IFocusable* FocusManager::GetCurrent()
{
    if (items_.empty()) {
        // An empty list returns a static object rather than null, so callers can use the result
        // without checking.
        static DummyFocusable dummy;
        LogError(L"FocusManager::GetCurrent - focus object is empty");
        return &dummy;
    }
    // An index past the end, after the list was rebuilt shorter, falls back to the first item.
    if (index_ >= items_.size()) {
        index_ = 0;
    }
    return items_[index_];
}

void FocusManager::MoveNext()
{
    const size_t count = items_.size();
    if (count == 0) {
        return;
    }
    const size_t start = index_ % count;
    // The last step lands on start itself, so the current item stays only when no other item takes
    // the focus. Example: 3 items with start 2, where item 0 refuses and item 1 accepts; step 1
    // tries 0 and step 2 picks 1.
    for (size_t step = 1; step <= count; ++step) {
        const size_t candidate = (start + step) % count;
        if (items_[candidate]->CanFocusNext()) {
            index_ = candidate;
            return;
        }
    }
    index_ = start;
}

void FocusManager::MovePrevious()
{
    const size_t count = items_.size();
    if (count == 0) {
        return;
    }
    const size_t start = index_ % count;
    for (size_t step = 1; step <= count; ++step) {
        // Adding count keeps the unsigned sum from going below zero, and at step == count the term
        // is 0, so the candidate is start. Example: with count 3 and start 0, the tries are 2, 1,
        // then 0.
        const size_t candidate = (start + count - step % count) % count;
        if (items_[candidate]->CanFocusPrevious()) {
            index_ = candidate;
            return;
        }
    }
    index_ = start;
}

bool FocusManager::SetCurrent(IFocusable* item)
{
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == item) {
            index_ = i;
            return true;
        }
    }
    // An item that is not in the list leaves the index unchanged.
    return false;
}

}  // namespace Wts
