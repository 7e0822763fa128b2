// ScanFileDetails.xml in the data folder: under its root ScanFiles, one User element per user (attribute
// Name) with a File element per file handed to a flow (attributes Name, the whole path, and DateandTime,
// the received time), oldest first. The file is saved whole or not at all, readable by its owner only.
// Only the Quarrine process of the user writes it, from its main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ftp/ftp_logger.h"

namespace quarrine {

struct ScanFileEntry {
    std::string path;     // Name
    std::string received; // DateandTime as stored
};

class CScanFileRecord {
public:
    explicit CScanFileRecord(tessaly::ftp::CFTPLogger& log) : log_(log) {}

    // The file in the data folder; empty without a data folder.
    static std::string Path();

    // Adds the file to the user's element (made when the user has none), creating the record when it does
    // not exist. False, with the record left as it was, when it cannot be read or saved.
    bool Append(const std::string& user, const std::string& file, const std::string& received);
    // Removes every element of the user, saving after each; a missing or unreadable record stays as it is.
    void RemoveUser(const std::string& user);
    // The files of the user's element (the last element of that name), oldest first; none when the user
    // has none; nullopt when the record is missing or cannot be read.
    std::optional<std::vector<ScanFileEntry>> UserFiles(const std::string& user);

private:
    tessaly::ftp::CFTPLogger& log_;
};

// The name of the account the process runs under.
std::string CurrentUserName();

} // namespace quarrine
