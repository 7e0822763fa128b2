/*
 * Sends log lines to a replaceable sink, or to the event log while none is set. The mutex guards
 * the sink, so one thread can replace it while another logs.
 */
#include "ui/log.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "os/event_log.h"

namespace tessaly::ui {
namespace {

std::mutex mutex;
std::function<void(std::string_view)> sink;

std::string programName() {
    std::string name;
    if (const char* self = program_invocation_short_name)
        name = self;
    return name.empty() ? "tessaly" : name;
}

} // namespace

void logLine(std::string_view line) {
    std::function<void(std::string_view)> current;
    {
        // The copy is called after the lock is released, so a sink may itself call logLine or
        // setLogSink without deadlock.
        std::lock_guard lock(mutex);
        current = sink;
    }
    if (current)
        current(line);
    else
        os::reportEvent(programName(), EVENTLOG_INFORMATION_TYPE, 0, 0, {std::string(line)});
}

void setLogSink(std::function<void(std::string_view)> newSink) {
    std::lock_guard lock(mutex);
    sink = std::move(newSink);
}

} // namespace tessaly::ui
