// The registration switches of the server's command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace casperon {

enum class ServerSwitch { Run, RegServer, UnregServer };

// The command line is cut at every '-' and '/'; the first piece that is, whole and in any case,
// "UnregServer" or "RegServer" decides. A piece keeps the blank before the next switch, so
// "/RegServer /UnregServer" unregisters.
ServerSwitch ParseServerSwitch(std::string_view commandLine);

// The arguments after the program name joined by single blanks, as one command line.
std::string JoinArguments(const std::vector<std::string>& arguments);

} // namespace casperon
