/*
 * Checks and makes a profile's scan folder beneath the FTP root. Both public functions test the
 * text first, then fetch the root, and reach the last level through an open descriptor of its
 * parent. Only that last level is made, so the folders above it must exist already.
 */
#include "profile_creation/scan_folders.h"

#include <cctype>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/folders.h"
#include "os/beneath.h"
#include "os/error.h"

namespace ulvenic {
namespace {

constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_INVALID_NAME = 123;

bool IsPlainRelativePath(std::string_view text) {
    std::size_t start = 0;
    // The loop also runs when start equals the size, so that a trailing slash is noticed: for "a/"
    // the second step starts at 2, is empty and is refused. "/a" and an empty text fail on their
    // first step.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view step = text.substr(start, end - start);
        if (step.empty() || step == "." || step == "..")
            return false;
        start = end + 1;
    }
    for (const char c : text)
        if (c == '\\' || std::iscntrl(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool IsFolderBeneath(const std::string& root, std::string_view directory, int& error) {
    return static_cast<bool>(tessaly::os::openBeneath(root, directory, O_PATH | O_DIRECTORY, error));
}

// The error of a failed call beneath the root: a path that leads out is refused as access denied, a missing
// folder above the last level is a path not found.
DWORD Win32Error(int error) {
    if (error == EXDEV)
        return ERROR_ACCESS_DENIED;
    if (error == ENOENT)
        return ERROR_PATH_NOT_FOUND;
    const HRESULT hr = tessaly::os::hresultFromErrno(error);
    // An HRESULT outside the Win32 facility holds no Win32 code to take out, so it becomes the
    // general failure.
    return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_GEN_FAILURE;
}

} // namespace

bool CheckScanDirectory(std::string_view directory) {
    if (directory.empty())
        return true;
    if (std::isspace(static_cast<unsigned char>(directory.front())) ||
        std::isspace(static_cast<unsigned char>(directory.back())) || !IsPlainRelativePath(directory))
        return false;
    const std::string root = QVR::GetFtpRootFolder();
    if (root.empty())
        return false;
    int error = 0;
    if (IsFolderBeneath(root, directory, error))
        return true;
    std::string name;
    const tessaly::os::UniqueFd parent = tessaly::os::openParentBeneath(root, directory, name, error);
    // The removal below is reached only after mkdirat has succeeded, so it takes away the trial
    // folder and not one that was there before.
    if (!parent || ::mkdirat(parent.get(), name.c_str(), 0700) != 0)
        return false;
    ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    return true;
}

DWORD CreateScanDirectory(std::string_view directory) {
    if (!IsPlainRelativePath(directory))
        return ERROR_INVALID_NAME;
    const std::string root = QVR::GetFtpRootFolder();
    if (root.empty())
        return ERROR_PATH_NOT_FOUND;
    int error = 0;
    std::string name;
    const tessaly::os::UniqueFd parent = tessaly::os::openParentBeneath(root, directory, name, error);
    if (!parent)
        return Win32Error(error);
    if (::mkdirat(parent.get(), name.c_str(), 0700) == 0)
        return 0;
    if (errno != EEXIST)
        return Win32Error(errno);
    // The name is taken, which counts as success only when it opens as a folder beneath the root;
    // a plain file of that name gives ERROR_ALREADY_EXISTS.
    return IsFolderBeneath(root, directory, error) ? 0 : ERROR_ALREADY_EXISTS;
}

} // namespace ulvenic
