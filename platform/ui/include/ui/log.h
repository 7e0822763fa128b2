// Where the framework writes what it did instead of showing it: a box answered without a display, a window
// that could not be created, a help file refused. The program's own log takes the lines when it sets a sink;
// otherwise they go to the event log under the program's name.
#pragma once

#include <functional>
#include <string_view>

namespace tessaly::ui {

void logLine(std::string_view line);

// Replaces the sink for the whole process (an empty function restores the event log).
void setLogSink(std::function<void(std::string_view)> sink);

} // namespace tessaly::ui
