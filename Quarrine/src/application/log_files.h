// The FTP log's files, deleted when the program unregisters itself.
#pragma once

namespace quarrine {

// Deletes the current and the previous FTP log file: "FTPLogger.txt" and "FTPPrevLogger.txt" in the data
// folder, unless FTPLogger of the program's settings file has all of LogFolderPath, LogFileName,
// PrevLogFileName and LoggerSize: then non-empty names replace the two and an existing folder the data
// folder.
void DeleteLogFiles();

} // namespace quarrine
