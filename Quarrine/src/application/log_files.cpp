/*
 * Settles on a folder and two file names, then unlinks both files. The engine's default settings
 * and the data folder are the starting point, and the FTPLogger element of the program's settings
 * can replace them piece by piece. Results of the deletion are ignored, so a log file that does
 * not exist is no error.
 */
#include "application/log_files.h"

#include <filesystem>
#include <string>

#include <unistd.h>

#include "framework/folders.h"
#include "ftp/settings.h"
#include "settings/program_config.h"

namespace quarrine {

void DeleteLogFiles() {
    const tessaly::ftp::ServerSettings defaults;
    std::string folder = QVR::GetDataFolder();
    std::string name = defaults.logFileName;
    std::string previous = defaults.prevLogFileName;
    const tessaly::xml::Node root = GetProgramConfig();
    // Without a settings root an empty node stands in, and the defaults stay.
    if (const tessaly::xml::Node logger = root ? root.selectSingleNode("FTPLogger") : tessaly::xml::Node()) {
        const tessaly::xml::Node configuredFolder = logger.selectSingleNode("LogFolderPath");
        const tessaly::xml::Node configuredName = logger.selectSingleNode("LogFileName");
        const tessaly::xml::Node configuredPrevious = logger.selectSingleNode("PrevLogFileName");
        // LoggerSize has to be present, but its value is not read. If one of the four elements is
        // absent, the other three are ignored too.
        if (configuredFolder && configuredName && configuredPrevious &&
            logger.selectSingleNode("LoggerSize")) {
            std::error_code ec;
            // The overload with an error code does not throw for a path that cannot be examined;
            // the data folder is then kept.
            if (const std::string text = configuredFolder.text();
                !text.empty() && std::filesystem::is_directory(text, ec))
                folder = text;
            if (const std::string text = configuredName.text(); !text.empty())
                name = text;
            if (const std::string text = configuredPrevious.text(); !text.empty())
                previous = text;
        }
    }
    // With an empty folder the paths below would begin at "/" and name files in the root of the
    // file system.
    if (folder.empty())
        return;
    ::unlink((folder + "/" + name).c_str());
    ::unlink((folder + "/" + previous).c_str());
}

} // namespace quarrine
