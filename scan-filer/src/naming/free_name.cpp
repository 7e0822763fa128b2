/*
 * Finds the first name in a folder that nothing uses yet, creating the folder when needed. The
 * name is not reserved, so a caller must still cope with it being taken before use.
 */
#include "naming/free_name.h"

#include <cerrno>

#include <sys/stat.h>

#include "com/comerror.h"
#include "naming/name_base.h"

namespace zephrani {
namespace {

using tessaly::com::ComError;

void RequireFolder(const std::string& folder) {
    if (folder.size() > kMaxText)
        throw ComError(E_INVALIDARG, "folder too long");
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    // Only the last level is created; a missing parent ends in E_FAIL.
    if (::mkdir(folder.c_str(), 0777) != 0)
        throw ComError(E_FAIL, "cannot create the folder");
}

// Taken unless the path is known to name nothing.
bool Taken(const std::string& path) {
    // lstat does not follow links, so a dangling link also counts as taken.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

} // namespace

FreeName NextFreeName(const std::string& folder, const std::string& base, const std::string& extension,
                      const CounterTexts& counter) {
    RequireFolder(folder);
    const std::string folderPart = folder.ends_with('/') ? folder : folder + "/";
    FreeName candidate{folderPart + base + extension, base, false};
    // The plain base is tried first, so the first counter is 2.
    for (unsigned long n = 2;; ++n) {
        if (candidate.path.size() > kMaxText)
            throw ComError(E_INVALIDARG, "generated path too long");
        if (!Taken(candidate.path))
            return candidate;
        candidate.name = base + counter.before + std::to_string(n) + counter.after;
        candidate.path = folderPart + candidate.name + extension;
        candidate.numbered = true;
    }
}

bool HasExtensionItems(std::string_view list) {
    // ";,." holds no item, "jpg" holds one.
    return list.find_first_not_of(";,.") != std::string_view::npos;
}

} // namespace zephrani
