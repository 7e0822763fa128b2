// CQVRMoveFolderDlg: the Move To Folder dialog's object, whose destination directory is the move step's
// option TargetPath.
#pragma once

#include <string>

namespace draventh {

class CQVRMoveFolderDlg {
public:
    const std::u16string& GetDestinationDirectory() const noexcept { return destination_; }
    void SetDestinationDirectory(std::u16string destination) { destination_ = std::move(destination); }

private:
    std::u16string destination_;
};

} // namespace draventh
