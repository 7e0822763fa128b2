// The standalone runner's settings file: one "key = value" per line, "#" starts a comment.
//   Engine settings: every key of the engine's settings table (port, listen_address, certificate, ...).
//   user = NAME|PASSWORD
//   directory = NAME|LOCAL FOLDER|ALIAS|PERMISSIONS   ("/" as alias marks the home; permissions are a comma
//                                                      list of upload, download, createdir, delete, rename)
//   ip_filter = allow|deny, ip_allow = ADDRESS, ip_exclude = ADDRESS
//   ext_filter = allow|deny, ext_allow = EXT, ext_exclude = EXT
//   port_file = PATH     (the runner writes the listening port there once it listens)
//   handoff_file = PATH  (one line per completed upload: cause, user, instruction, local path)
//   log_default_folder = PATH
#pragma once

#include <string>
#include <vector>

#include "ftp/settings.h"
#include "ftp/user_manager.h"

namespace tessaly::ftp::runner {

struct RunnerConfig {
    ServerSettings settings;
    std::vector<CUser> users;
    int ipMode = 0;
    int extMode = 0;
    std::vector<std::string> ipAllow, ipExclude, extAllow, extExclude;
    bool ipAllowGiven = false, extAllowGiven = false;
    std::string portFile;
    std::string handoffFile;
    std::string logDefaultFolder;
};

// Applies the file's settings to config. Throws std::runtime_error naming the file and line of the first
// error.
void LoadRunnerConfig(const std::string& path, RunnerConfig& config);

} // namespace tessaly::ftp::runner
