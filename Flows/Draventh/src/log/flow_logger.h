// CQVRFlowLogger: the flow server's text log QVRFlowLogger.txt in the data folder, with one previous
// generation, QVRFlowPrevLogger.txt. Each line is stamped with the local date and time to the millisecond.
// The process has one log, shared by the flow, its move step and its image step; its lines and its
// roll-over are serialised by one lock, so no line is lost or written into a file that is going away.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "os/unique_fd.h"

namespace draventh {

// An argument of a log line, in the type it was given.
using LogArgument = std::variant<int, unsigned, long, unsigned long, double, std::string>;

class CQVRFlowLogger {
public:
    static constexpr char kFileName[] = "QVRFlowLogger.txt";
    static constexpr char kPreviousFileName[] = "QVRFlowPrevLogger.txt";
    static constexpr std::size_t kRollOverSize = 600000;

    CQVRFlowLogger() = default;
    // Writes "*** END OF APPLICATION ***" when the log is open.
    ~CQVRFlowLogger();
    CQVRFlowLogger(const CQVRFlowLogger&) = delete;
    CQVRFlowLogger& operator=(const CQVRFlowLogger&) = delete;

    // (Re)opens the log in the folder and writes "FlowLgcy Application Start"; false when the log's path
    // would be longer than 259 bytes. A log that cannot be opened is reported to the event log, and lines
    // are then dropped.
    bool Open(const std::string& folder);
    // Open in the product's data folder; false, and the log as it was, when there is none.
    bool OpenInDataFolder();

    // One line from a small printf language: %d, %u and %x (an int), %ld, %lu and %lx (a long), %f (a
    // double, six significant digits), %s (a text); "%" before anything else is written as it stands.
    // Nothing while the log is not open.
    template <class... Args>
    void Write(std::string_view format, const Args&... args) {
        WriteLine(format, {Argument(args)...});
    }

    // Rolls the log over once it is larger than kRollOverSize.
    void CheckSize();

private:
    template <class T>
    static LogArgument Argument(const T& value) {
        if constexpr (std::is_convertible_v<const T&, std::string_view>)
            return std::string(std::string_view(value));
        else
            return value;
    }
    void WriteLine(std::string_view format, std::initializer_list<LogArgument> arguments);
    // With the lock held.
    void OpenFile();
    void Append(const std::string& message);
    void RollOver();

    std::mutex mutex_;
    tessaly::os::UniqueFd file_;
    std::string folder_;
    std::string path_;
};

// The log of this process.
CQVRFlowLogger& FlowLog();

} // namespace draventh
