// A folder that takes no new files while the guard lives: immutable for the superuser, whom permissions do
// not stop, read-only for anyone else.
#pragma once

#include <filesystem>

namespace ulvenic::testing {

class UnwritableFolder {
public:
    explicit UnwritableFolder(std::filesystem::path folder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // Whether the folder could be closed here.
    bool made() const { return made_; }

private:
    std::filesystem::path folder_;
    int fd_ = -1;
    bool made_ = false;
};

} // namespace ulvenic::testing
