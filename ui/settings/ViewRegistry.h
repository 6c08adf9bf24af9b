#pragma once

#include <utility>
#include <vector>

class ViewBase;

// The process-wide list of every feature view. The built-in views are
// registered on first use; the settings window sorts the list by page when it
// is constructed. Filled and sorted on the user-interface thread before any
// worker starts; read without locks afterwards.
class ViewRegistry {
public:
    static ViewRegistry& Instance();

    // Adds a view (tests add their own before the window exists).
    void Register(ViewBase* view);
    // Ascending by page number, registration order kept among equal pages.
    void SortByPage();

    const std::vector<ViewBase*>& Views() const { return views_; }
    // The views of category whose (cached) support check passes, in registry order.
    std::vector<ViewBase*> Lookup(int category);
    // The view serving page, or nullptr.
    ViewBase* FindByPage(int page);
    // (page, category) of every view, in registry order.
    std::vector<std::pair<int, int>> Pages();

private:
    ViewRegistry() = default;
    std::vector<ViewBase*> views_;
};
