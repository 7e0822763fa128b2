// Every reply of the FTP dialogue. A reply is one line: code, space, text; the line end is added on sending.
#pragma once

namespace tessaly::ftp::reply {

// Session start and end.
// The server's fixed welcome and goodbye texts; the goodbye's code is 220.
inline constexpr const char* kGreeting = "220 Varno - Tessaly FTP Server";
inline constexpr const char* kGoodbye = "220 Bye";
inline constexpr const char* kRefused = "421 Access denied, IP address was rejected by the server.";
inline constexpr const char* kTimedOut = "426 Connection timed out, aborting transfer";

// Command parsing.
inline constexpr const char* kUnrecognized = "500 Syntax error, command unrecognized.";
inline constexpr const char* kInvalidParameters = "501 Invalid number of parameters.";
// Tokens past kLastTokenBeforeLogin need a log-in first. The code is the same as in
// kLoginIncorrect, so only the text tells a missing log-in from a failed one.
inline constexpr const char* kNotLoggedIn = "530 Not logged in.";
inline constexpr const char* kNotImplemented = "502 Command not implemented.";
inline constexpr const char* kBadSequence = "503 Bad sequence of commands.";

// Session commands.
inline constexpr const char* kUserOk = "331 User name ok, need password.";
inline constexpr const char* kLoginIncorrect = "530 Not logged in, user or password incorrect!";
inline constexpr const char* kLoggedIn = "230 User successfully logged in.";
inline constexpr const char* kTypeSet = "200 Type set to %s";
inline constexpr const char* kCurrentDirectory = "257 \"%s\" is current directory.";
inline constexpr const char* kPortOk = "200 Port command successful.";
inline constexpr const char* kPortRefused = "501 Illegal PORT command.";
inline constexpr const char* kPassiveFailed = "421 Failed to create socket.";
// %s takes the IPv4 address with commas in place of dots, the two %d the high and low byte of the
// port: port 50000 ends the list with 195,80, as 195 * 256 + 80 = 50000.
inline constexpr const char* kPassive = "227 Entering Passive Mode (%s,%d,%d).";
// In FTP, an ABOR that cuts a running transfer gets two replies: 426 for the transfer, then 226
// for the command itself.
inline constexpr const char* kAborTransfer = "426 Data connection closed.";
inline constexpr const char* kAborOk = "226 ABOR command successful.";
// Many clients choose their listing parser by the word after 215, so UNIX has to go with the line
// layout that ListingLine produces.
inline constexpr const char* kSyst = "215 UNIX emulated by Tessaly FTP Server.";
inline constexpr const char* kNoop = "200 OK";

// Explicit TLS.
inline constexpr const char* kAuthNotSupported = "503 Bad command. %s not supported.";
inline constexpr const char* kAuthNoResource = "431 Need some unavailable resource to process security.";
// Has to leave in plain text: the client starts its TLS handshake only after reading the 234, so
// encryption begins behind this line.
inline constexpr const char* kAuthOk = "234 AUTH %s successful and waiting for negotiation.";
inline constexpr const char* kPbszMax = "200 PBSZ=4096";
inline constexpr const char* kSyntaxError = "501 Syntax error in parameters or arguments.";
inline constexpr const char* kCommandOkay = "200 Command Okay.";
inline constexpr const char* kProtBadLevel = "504 Command not implemented for that parameter.";

// Data connection.
inline constexpr const char* kDataSocketFailed = "421 Failed to create data connection socket.";
inline constexpr const char* kCantOpenData = "425 Can't open data connection.";
// A 150 is only preliminary: the client goes on waiting for a final reply, such as 226 or 426,
// before it treats the transfer as ended.
inline constexpr const char* kOpeningList = "150 Opening ASCII mode data connection for directory list.";
inline constexpr const char* kOpeningFile = "150 Opening BINARY mode data connection for file transfer.";
inline constexpr const char* kConnectionAccepted = "150 Connection accepted";
inline constexpr const char* kCantAccessFile = "450 can't access file.";
inline constexpr const char* kTransferAborted = "426 Connection closed; transfer aborted.";
// For an upload this is the confirmation that counts: when the client dies before reading it, the
// session removes the finished file and counts it as cut off.
inline constexpr const char* kTransferComplete = "226 Transfer complete";

// File and directory commands.
inline constexpr const char* kCwdNotBackwardCompatible =
    "250 CWD command successful. \"%s\" is current directory (but cannot do processing: service is not "
    "backward compatible).";
// The CWD successes share 250, so a client takes the directory as changed in all three cases; the
// remarks in brackets only reach a human reader.
inline constexpr const char* kCwdOk = "250 CWD command successful. \"%s\" is current directory.";
inline constexpr const char* kCwdNoFlow = "250 CWD command successful. \"%s\" is current directory (but "
                                          "cannot do processing: flow does not exist).";
inline constexpr const char* kCwdDenied = "550 CWD command failed. \"%s\": Permission denied.";
inline constexpr const char* kCwdNotFound = "550 CWD command failed. \"%s\": Directory not found.";
inline constexpr const char* kPermissionDenied = "550 Permission denied.";
inline constexpr const char* kDirectoryNotFound = "550 Directory not found.";
inline constexpr const char* kFileNotFound = "550 File not found.";
inline constexpr const char* kStorDenied = "550 STOR command failed. Permission denied.";
inline constexpr const char* kStorNotAllowed = "553 STOR command failed. File \"%s\" not allowed.";
// The size goes in as text, a bare byte count, because clients parse what follows the code as a
// number.
inline constexpr const char* kSize = "213 %s";
inline constexpr const char* kDeleted = "250 File \"%s\" was deleted successfully.";
// In FTP a 450 marks a passing failure that the client may try again, while a 550 says that
// repeating the same command will not help.
inline constexpr const char* kDeleteFailed = "450 Internal error deleting the file: \"%s\".";
inline constexpr const char* kDirectoryDeleted = "250 Directory deleted successfully.";
inline constexpr const char* kDirectoryNotEmpty = "550 Directory not empty.";
inline constexpr const char* kDirectoryDeleteFailed = "450 Internal error deleting the directory.";
inline constexpr const char* kDirectoryExists = "550 Directory already exists.";
inline constexpr const char* kMkdDenied = "550 Can't create directory. Permission denied.";
inline constexpr const char* kDirectoryCreated = "250 Directory created successfully.";
inline constexpr const char* kDirectoryCreateFailed = "450 Internal error creating the directory.";
// 350 leaves the rename half done: the client has to send RNTO next, and the session keeps the
// source path and its kind for it.
inline constexpr const char* kRenameFileReady = "350 File exists, ready for destination name.";
inline constexpr const char* kRenameDirReady = "350 Directory exists, ready for destination name.";
inline constexpr const char* kRenameNotFound = "550 File/directory not found.";
// ConfinedFs::Rename does not replace a target, so a taken name ends in a refusal and the existing
// file stays.
inline constexpr const char* kFileExists = "550 File already exists.";
inline constexpr const char* kFileRenamed = "250 File \"%s\" renamed successfully.";
inline constexpr const char* kFileRenameFailed = "450 Internal error renaming the file: \"%s\".";
inline constexpr const char* kDirectoryRenamed = "250 Directory \"%s\" renamed successfully.";
inline constexpr const char* kDirectoryRenameFailed = "450 Internal error renaming the directory: \"%s\".";

} // namespace tessaly::ftp::reply
