/*
 * Turns the program's arguments into one of three server modes. JoinArguments makes one line of
 * them, and ParseServerSwitch cuts it into pieces and stops at the first known one; without a
 * match the server runs.
 */
#include "server/command_line.h"

#include <algorithm>
#include <cctype>

namespace casperon {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

ServerSwitch ParseServerSwitch(std::string_view commandLine) {
    // For "/RegServer" the first piece is empty, the next starts at 1 and matches. A last piece
    // ends at size(), so start becomes size() + 1 and the loop ends; an empty line is tried once
    // as an empty piece.
    for (std::size_t start = 0; start <= commandLine.size();) {
        const std::size_t end = std::min(commandLine.find_first_of("-/", start), commandLine.size());
        const std::string_view piece = commandLine.substr(start, end - start);
        if (EqualsIgnoringCase(piece, "UnregServer"))
            return ServerSwitch::UnregServer;
        if (EqualsIgnoringCase(piece, "RegServer"))
            return ServerSwitch::RegServer;
        start = end + 1;
    }
    return ServerSwitch::Run;
}

std::string JoinArguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments)
        line += (line.empty() ? "" : " ") + argument;
    return line;
}

} // namespace casperon
