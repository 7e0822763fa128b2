/*
 * Works out where the registry's databases live from TESSALY_ROOT, then XDG_DATA_HOME, then HOME,
 * treating an unset variable like an empty one, and creates that folder on request.
 */
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "hive.h"

namespace tessaly::registry {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Creates each missing folder of an absolute path owner-only.
void makeFolders(const std::string& path) {
    // Starts at 1 to step over the leading slash. For /a/b the prefixes are /a and, once no slash
    // is left, the whole path. EEXIST is fine: the folder was there or another process has just
    // made it.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create the folder " + prefix);
        if (slash == std::string::npos)
            break;
    }
}

} // namespace

namespace detail {

std::string registryFolderPath() {
    std::string root = environment("TESSALY_ROOT");
    if (root.empty()) {
        std::string data = environment("XDG_DATA_HOME");
        if (data.empty())
            data = environment("HOME") + "/.local/share";
        root = data + "/tessaly";
    }
    if (root.empty() || root.front() != '/')
        throw std::runtime_error("the data root is not an absolute path");
    return root + "/registry";
}

} // namespace detail

std::string registryFolder() {
    const std::string folder = detail::registryFolderPath();
    makeFolders(folder);
    return folder;
}

} // namespace tessaly::registry
