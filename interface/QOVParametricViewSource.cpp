#include "interface/QOVParametricViewSource.h"

#include <algorithm>

// Stable sorting keeps the tree's own order among equal addresses, so the list order is
// repeatable.
std::vector<std::shared_ptr<AUParameter>> QOVParameterTreeSource::getParameters() {
    if (!tree_) return {};
    auto list = tree_->allParameters();
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->address() < b->address(); });
    return list;
}
