// Other programs' windows found by their titles. A program declares the titles others look for (Application
// in ui/application.h); while a window of such a title is shown, the program holds the named event of that
// title, and it answers requests over the session bus to raise that window. The event goes with the window
// and with the process, however the process ends.
#pragma once

#include <string>
#include <string_view>

namespace tessaly::ui {

// The named event held while a window of that title is shown.
std::string presenceEventName(std::string_view title);
// The bus name the holder of a presence title owns, and the object and interface it answers on.
std::string presenceBusName(std::string_view title);
inline constexpr const char* presenceObjectPath = "/org/tessaly/Presence";
inline constexpr const char* presenceInterface = "org.tessaly.Presence";

// Whether a window of that title is shown by some process of this data root.
bool windowWithTitleExists(std::string_view title);
// Asks the process that shows a window of that title to bring it to the top and to the foreground; false when
// no process answered that it did.
bool activateWindowByTitle(std::string_view title);

} // namespace tessaly::ui
