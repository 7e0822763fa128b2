// The framework's log lines while the object lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ui/log.h"

namespace tessaly::ui::testing {

// Takes the log sink for its lifetime. The destructor clears the sink and does not put back an
// earlier one, so two captures must not overlap.
class LogCapture {
public:
    LogCapture() {
        setLogSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { setLogSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Whether a line holds the text.
    bool logged(std::string_view text) const {
        // lines() hands out a copy, so the search runs without the lock and does not hold up
        // threads that log.
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace tessaly::ui::testing
