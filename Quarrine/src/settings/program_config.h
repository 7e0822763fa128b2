// The program's own settings file beside its program file (Quarrine.config): the extra menu items, the FTPS
// certificate files and the FTP log settings. Read once and kept; never written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/ftp_log_config.h"
#include "xml/node.h"

namespace quarrine {

// The file: beside the running program, named after it with ".config".
inline std::filesystem::path GetProgramConfigPath() {
    return tessaly::ftp::ProgramConfigPath();
}

// The root element of the file, loaded on the first call and kept (XPath selection); a file that is missing
// or does not parse counts as a root quarrine with an empty menu. Unless a menu item's exec opens a file
// naming the desktop program, a default item (id 100, default, the caption of string 504 in the UI
// language, opening the desktop program) is added to the kept document, never to the file. Empty when
// nothing could be loaded or built; a later call tries again.
tessaly::xml::Node GetProgramConfig();
// Lets the kept root go; the next GetProgramConfig loads the file again.
void ReleaseProgramConfig();

// The folder of the desktop program + the text of certificates/<name> (certificate, privatekey); nothing
// when either element or the folder is missing.
std::optional<std::string> GetCertificatePath(std::string_view name);

} // namespace quarrine
