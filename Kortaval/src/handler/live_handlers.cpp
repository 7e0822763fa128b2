/*
 * Keeps a mutex-guarded count for each flow identifier. An entry exists only while its count is
 * above zero: Add creates it at 1, Remove erases it at 0, and a missing entry reads as 0.
 */
#include "handler/live_handlers.h"

namespace kortaval {

LiveHandlers& LiveHandlers::Instance() {
    static LiveHandlers table;
    return table;
}

LONG LiveHandlers::Count(std::u16string_view id) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(id);
    return found == counts_.end() ? 0 : found->second;
}

LONG LiveHandlers::Add(std::u16string_view id) {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(id);
    if (found != counts_.end())
        return ++found->second;
    counts_.emplace(std::u16string(id), 1);
    return 1;
}

LONG LiveHandlers::Remove(std::u16string_view id) {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(id);
    if (found == counts_.end())
        return 0;
    if (--found->second > 0)
        return found->second;
    counts_.erase(found);
    return 0;
}

} // namespace kortaval
