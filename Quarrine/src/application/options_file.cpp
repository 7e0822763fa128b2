/*
 * Opens options.xml under an exclusive lock and returns the lock together with the parsed root
 * element. The lock is taken before the file is checked and parsed, and it moves into the result,
 * so the caller keeps other openers out for as long as it keeps the OptionsFile. Every failure
 * detected here is thrown as ComError, and the lock is then released on the way out.
 */
#include "application/options_file.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "XBSDKLib.h"
#include "com/comerror.h"
#include "framework/folders.h"
#include "os/error.h"
#include "xml/document.h"

namespace quarrine {

using tessaly::com::ComError;

namespace {

constexpr int kRetries = 50;
constexpr std::chrono::milliseconds kRetryPause{50};

// An empty result of tryAcquire means that another opener holds the file and is worth a retry; an
// OsError is final and is translated at once.
tessaly::os::ShareLock Acquire(const std::filesystem::path& file) {
    for (int tried = 0;; ++tried) {
        try {
            if (auto lock = tessaly::os::ShareLock::tryAcquire(file, tessaly::os::FileAccess::ReadWrite,
                                                               tessaly::os::FileShare::Exclusive))
                return std::move(*lock);
        } catch (const tessaly::os::OsError&) {
            throw ComError(E_UNEXPECTED);
        }
        // Tested after the attempt and before the pause: the first try and 50 repeats make 51
        // attempts with 50 pauses, about 2.5 seconds in all. A caller's thread is blocked for that
        // time.
        if (tried == kRetries)
            throw ComError(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
        std::this_thread::sleep_for(kRetryPause);
    }
}

} // namespace

OptionsFile OpenOptionsFile() {
    const std::string folder = QVR::GetDataFolder();
    if (folder.empty())
        throw ComError(E_UNEXPECTED);
    const std::filesystem::path file = std::filesystem::path(folder) / "options.xml";
    tessaly::os::ShareLock lock = Acquire(file);
    std::error_code ec;
    // A folder or other special file under this name is refused, as is a missing file.
    if (!std::filesystem::is_regular_file(file, ec))
        throw ComError(E_UNEXPECTED);
    tessaly::xml::Document document;
    if (!document.loadFile(file))
        throw ComError(TLB_QVR_E_INVALIDXMLFILE);
    tessaly::xml::Node root = document.node().selectSingleNode("Options");
    if (!root)
        throw ComError(E_FAIL);
    return OptionsFile{std::move(lock), std::move(root), folder};
}

} // namespace quarrine
