// The temporary folder of a flow, in which a file waits for its rename and image steps when a program is to
// be launched on it: "QVR~" and the characters 2 to 9 of the flow's identifier (the first eight hexadecimal
// digits of a braced GUID), below the user's private temporary folder.
#pragma once

#include <optional>
#include <string>

namespace draventh {

// The folder's name; nothing for an identifier of 9 characters or fewer, or one whose characters cannot be
// part of a file name.
std::optional<std::string> TempFolderName(const std::string& flowId);

// The folder made (0700) when missing and checked: a real folder of this user closed to others, no symbolic
// link. Nothing when it cannot be had; why is written to the flow log and the event log (0x8215201c).
std::optional<std::string> EnsureTempFolder(const std::string& flowId);

} // namespace draventh
