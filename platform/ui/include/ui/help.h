// Help files: each is a folder of HTML pages in the installation's Help folder, named as the Parts name the
// file ("XBTOOLS.chm"), with "index.html" as its contents and "contexts.map" mapping context ids to pages
// (one
// "<id><tab><page>" a line). Pages open in the desktop's browser as file:// URLs.
#pragma once

#include <filesystem>
#include <string_view>

#include "com/types.h"

namespace tessaly::ui {

// <installation folder>/Help.
std::filesystem::path helpFolder();

// Opens the contents of the help file (a name in the Help folder, or a path the program built); false, with a
// log line, when it is not there or cannot be opened.
bool showHelpContents(std::string_view file);
// Opens the page of the context id, or the contents when the map has none.
bool showHelp(std::string_view file, DWORD contextId);

// A help file named by outside data (an error's HelpFile): opened only when it is an http or https URL, or an
// existing file or help file below the Help folder. Anything else starts nothing and is logged; false then.
bool openHelpFileNamedByData(std::string_view helpFile);

} // namespace tessaly::ui
