// The FTP log settings of the program's own settings file: the element FTPLogger below its root.
#pragma once

#include <filesystem>

#include "ftp/settings.h"

namespace tessaly::ftp {

// The program's settings file: beside the running program, named after it with ".config".
std::filesystem::path ProgramConfigPath();

// Sets the log settings from the file. Logging is on only when the file loads and FTPLogger, its attribute
// enabled (any text but "false") and the children LogFolderPath, LogFileName, PrevLogFileName and LoggerSize
// are all present; otherwise it is off and the other log settings are left alone. Empty texts and sizes
// below 600000 keep the defaults.
void ReadFtpLogSettings(const std::filesystem::path& programConfig, ServerSettings& settings);

} // namespace tessaly::ftp
