// A named event used as a presence flag between the processes of one data root: it exists while at least one
// process holds it, and goes away with the last holder, however that holder ends.
#pragma once

#include <string>
#include <string_view>

#include "os/unique_fd.h"

namespace tessaly::os {

class NamedEvent {
public:
    // Creates the event, or joins it when another holder has it already (alreadyExisted() is then true).
    explicit NamedEvent(std::string_view name);
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    NamedEvent(NamedEvent&&) noexcept = default;
    NamedEvent& operator=(NamedEvent&&) noexcept = default;

    bool alreadyExisted() const noexcept { return existed_; }
    const std::string& name() const noexcept { return name_; }

    // Whether some process holds the event of that name; does not create it.
    static bool exists(std::string_view name);

private:
    std::string name_;
    UniqueFd fd_; // holds a read lock on the event's file while this object lives
    bool existed_ = false;
};

} // namespace tessaly::os
