// A folder nobody may write into for as long as the object lives: read-only for its owner (and closed to
// others, so that it still passes as a private folder), and immutable
// when the tests run as root (whom modes do not stop).
#pragma once

#include <filesystem>

namespace tessaly::testing {

class UnwritableFolder {
public:
    explicit UnwritableFolder(std::filesystem::path folder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // False when this machine lets the test write there all the same (the case then skips).
    bool effective() const noexcept { return effective_; }

private:
    std::filesystem::path folder_;
    bool immutable_ = false;
    bool effective_ = false;
};

} // namespace tessaly::testing
