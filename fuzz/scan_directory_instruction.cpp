// Fuzz target: the scan directory instruction a copier sends as the argument of CWD, CDUP or STOR, which
// names the flow and the host its scans go to. The first byte picks the command (and the engine's mode by its
// lowest bit), the rest is the argument. The tokens of an instruction are its "@"-separated runs, no more
// than its limit allows; a token found by its key begins with the key; a flow or host value holds no "#" or
// "@"; the command object of a flow exists exactly for an instruction, and a STOR's file name is the last
// part of its argument.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "framework/scan_directory.h"
#include "ftp/command_object.h"
#include "support/target.h"

namespace {

constexpr int kCommands[] = {9, 10, 16}; // CWD, CDUP, STOR

bool StartsWithIgnoringCase(std::string_view text, std::string_view head) {
    return text.size() >= head.size() &&
           std::equal(head.begin(), head.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

void CheckInstruction(std::string_view text) {
    const auto tokens = QVR::DirectoryTokens(text);
    if (tokens) {
        std::size_t length = 0;
        for (const std::string_view token : *tokens) {
            FUZZ_CHECK(!token.empty() && token.find('@') == std::string_view::npos,
                       "a token with a separator");
            FUZZ_CHECK(token.data() >= text.data() &&
                           token.data() + token.size() <= text.data() + text.size(),
                       "a token outside the text");
            length += token.size();
        }
        FUZZ_CHECK(length <= QVR::maxScanDirectoryTokenText, "more token text than the limit");
    }
    if (QVR::IsScanDirectory(text))
        FUZZ_CHECK(StartsWithIgnoringCase(text, QVR::scanDirectoryHead), "an instruction without its head");
    for (const std::string_view key : {"f", "h", "f=", "h="}) {
        const std::string_view token = QVR::FindDirectoryToken(key, text);
        if (!token.empty())
            FUZZ_CHECK(token.starts_with(key) && tokens &&
                           std::find(tokens->begin(), tokens->end(), token) != tokens->end(),
                       "a token found that is not one of the text's own");
        const std::string value = tessaly::ftp::GetInstructionValue(key, text);
        FUZZ_CHECK(value.find_first_of("#@") == std::string::npos, "a value with a delimiter");
        FUZZ_CHECK(value.size() <= token.size(), "a value longer than its token");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int command = kCommands[(data[0] >> 1) % std::size(kCommands)];
    const int mode = data[0] & 1;
    const std::string argument(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckInstruction(argument);

    const auto object = tessaly::ftp::CreateCommandObject(mode, command, "192.0.2.7", argument);
    if (!object) {
        FUZZ_CHECK(mode == 1, "no legacy command object");
        return 0;
    }
    const std::string& instruction = object->GetInstruction();
    CheckInstruction(instruction);
    FUZZ_CHECK(mode == 0 || tessaly::ftp::IsProcessingInstruction(instruction),
               "a flow's command object for what is no instruction");
    FUZZ_CHECK(argument.find(instruction) != std::string::npos, "an instruction that is not in the argument");
    if (object->GetFileCount() == 1) {
        const std::string file = object->GetFile(0);
        FUZZ_CHECK(command == 16 && file.find('/') == std::string::npos && argument.ends_with("/" + file),
                   "a file name that is not the last part of a STOR argument");
    } else {
        FUZZ_CHECK(object->GetFileCount() == 0, "more than one file");
    }
    return 0;
}
