// The number of live flow handlers of each flow in this process, by the identifier under which the flow's
// object is registered in the application object. Every handler lives in the application object's process,
// so this number, not the count text of the element (which a reload empties and a failure can leave stale),
// tells whether a flow object exists.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "com/types.h"

namespace kortaval {

class LiveHandlers {
public:
    // The one table of the module.
    static LiveHandlers& Instance();

    LONG Count(std::u16string_view id) const;
    // Counts one more handler of the flow; answers the new number.
    LONG Add(std::u16string_view id);
    // Counts one handler less; answers the number left (0 for a flow without any).
    LONG Remove(std::u16string_view id);

private:
    mutable std::mutex mutex_;
    std::map<std::u16string, LONG, std::less<>> counts_;
};

} // namespace kortaval
