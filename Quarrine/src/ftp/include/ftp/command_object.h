// The processing instruction that a copier's profile gives as its directory, and the command object that
// collects the files of one upload session for the flow the instruction names.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::ftp {

bool IsProcessingInstruction(std::string_view text);
std::string GetInstructionValue(std::string_view key, std::string_view instruction);

class CCommandObj {
public:
    enum class Kind { Flow, Legacy }; // CCommandFlow, CCommandLgcy

    CCommandObj(Kind kind, int command, std::string sourceAddress, std::string argument,
                std::string instruction)
        : kind_(kind), command_(command), sourceAddress_(std::move(sourceAddress)),
          argument_(std::move(argument)), instruction_(std::move(instruction)) {}

    Kind GetKind() const { return kind_; }
    int GetCommand() const { return command_; }
    const std::string& GetSourceAddress() const { return sourceAddress_; }
    const std::string& GetArgument() const { return argument_; }
    const std::string& GetInstruction() const { return instruction_; }

    void AddFile(const std::string& name);
    bool HasFile(const std::string& name) const;
    void RemoveFile(const std::string& name);
    int GetFileCount() const { return static_cast<int>(files_.size()); }
    std::string GetFile(int index) const; // empty outside the list
    const std::vector<std::string>& Files() const { return files_; }
    bool IsSameInstruction(const CCommandObj& other) const { return instruction_ == other.instruction_; }
    int MergeFiles(const CCommandObj& other);

private:
    Kind kind_;
    int command_;
    std::string sourceAddress_;
    std::string argument_;
    std::string instruction_;
    std::vector<std::string> files_;
};

// mode 1: a CCommandFlow, only for a processing instruction; mode 0: a CCommandLgcy; command 9 (CWD), 10
// (CDUP) or 16 (STOR, whose argument may end with "/" and a file name).
std::unique_ptr<CCommandObj> CreateCommandObject(int mode, int command, const std::string& sourceAddress,
                                                 const std::string& argument);

} // namespace tessaly::ftp
