/*
 * Turns the argument of a client command into a command object and keeps the list of files that
 * belong to it. CreateCommandObject splits the argument into an instruction and, for one command,
 * a file name; in mode 1 the instruction must also pass IsProcessingInstruction. The caller owns
 * the result, and null means that the argument makes no command object.
 */
#include "ftp/command_object.h"

#include <algorithm>

#include "framework/scan_directory.h"

namespace tessaly::ftp {
namespace {

// The flow id of a token: behind its first "=", with "#" directly behind it skipped, up to the next "#".
std::string ValueOf(std::string_view token) {
    size_t eq = token.find('=');
    if (eq == std::string_view::npos)
        return {};
    // For "x=##12#y" the rest is "##12#y"; dropping the leading "#" signs leaves "12#y", and the
    // cut at the next one gives "12".
    std::string_view v = token.substr(eq + 1);
    while (!v.empty() && v.front() == '#')
        v.remove_prefix(1);
    return std::string(v.substr(0, v.find('#')));
}

} // namespace

bool IsProcessingInstruction(std::string_view text) {
    return QVR::IsScanDirectory(text);
}

std::string GetInstructionValue(std::string_view key, std::string_view instruction) {
    return ValueOf(QVR::FindDirectoryToken(key, instruction));
}

void CCommandObj::AddFile(const std::string& name) {
    // Names are compared exactly and stay unique, in the order of their first adding, so
    // RemoveFile needs to erase only one match.
    if (!HasFile(name))
        files_.push_back(name);
}

bool CCommandObj::HasFile(const std::string& name) const {
    return std::find(files_.begin(), files_.end(), name) != files_.end();
}

void CCommandObj::RemoveFile(const std::string& name) {
    auto it = std::find(files_.begin(), files_.end(), name);
    if (it != files_.end())
        files_.erase(it);
}

std::string CCommandObj::GetFile(int index) const {
    if (index < 0 || index >= GetFileCount())
        return {};
    return files_[static_cast<size_t>(index)];
}

int CCommandObj::MergeFiles(const CCommandObj& other) {
    for (const auto& f : other.files_)
        AddFile(f);
    // This is the size of the other list, not the number added: merging {b, c} into {a, b} gives
    // {a, b, c} and returns 2.
    return other.GetFileCount();
}

std::unique_ptr<CCommandObj> CreateCommandObject(int mode, int command, const std::string& sourceAddress,
                                                 const std::string& argument) {
    if (mode != 0 && mode != 1)
        return nullptr;
    std::string instruction, fileName;
    std::string_view arg = argument;
    if (command == 9 || command == 10) {
        if (!arg.empty() && arg.front() == '/')
            arg.remove_prefix(1);
        else if (mode == 1 && arg.substr(0, 2) == "./")
            arg.remove_prefix(2);
        instruction = arg;
    } else if (command == 16) {
        if (!arg.empty() && arg.front() == '/')
            arg.remove_prefix(1);
        // Splits at the last slash: "/a/b/f.txt" becomes instruction "a/b" and file "f.txt".
        // Without a slash the whole text is the instruction, and with a trailing one the file name
        // is empty and not added.
        size_t slash = arg.rfind('/');
        if (slash == std::string_view::npos) {
            instruction = arg;
        } else {
            instruction = arg.substr(0, slash);
            fileName = arg.substr(slash + 1);
        }
    }
    // Commands not handled above arrive here with an empty instruction, and mode 0 accepts it
    // unchecked.
    if (mode == 1 && !IsProcessingInstruction(instruction))
        return nullptr;
    auto obj = std::make_unique<CCommandObj>(mode == 1 ? CCommandObj::Kind::Flow : CCommandObj::Kind::Legacy,
                                             command, sourceAddress, argument, instruction);
    if (!fileName.empty())
        obj->AddFile(fileName);
    return obj;
}

} // namespace tessaly::ftp
