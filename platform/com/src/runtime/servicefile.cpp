/*
 * Creates and deletes the per-user D-Bus service file through which the session bus starts a local
 * server. The file's name and its Name line both come from busNameOfClass, so a class has one file
 * and writing it again replaces the old one. Removal works out the path afresh from the CLSID and
 * the environment, so it finds the file only while XDG_DATA_HOME and HOME give the same folder.
 */
#include "servicefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "com/registration.h"

namespace tessaly::com {

// The "c" before the digits matters: an element of a bus name may not start with a digit.
std::string busNameOfClass(REFCLSID clsid) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = "org.tessaly.Class.c";
    // Writes the highest digit first and keeps leading zeros, so names have a fixed length: 0x2B6D
    // with 4 digits gives "2b6d", and 0x0E with 2 gives "0e".
    auto put = [&](std::uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            name += hex[(value >> (4 * i)) & 0xF];
    };
    put(clsid.Data1, 8);
    put(clsid.Data2, 4);
    put(clsid.Data3, 4);
    for (std::uint8_t b : clsid.Data4)
        put(b, 2);
    return name;
}

} // namespace tessaly::com

namespace tessaly::com::detail {
namespace {

std::string servicesFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string folder = data && *data ? data : "";
    if (folder.empty()) {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        folder = std::string(home) + "/.local/share";
    }
    return folder + "/dbus-1/services";
}

// Creates each level in turn: "/a/b" makes "/a", then "/a/b". The search starts at 1 to skip the
// root slash, and existing levels are accepted.
bool makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// An argument of the Exec line, quoted for the bus's shell-like splitting.
std::string quoted(const std::string& arg) {
    // A single quote closes the quoting, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : arg)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string pathOf(REFCLSID clsid) {
    const std::string folder = servicesFolder();
    return folder.empty() ? folder : folder + "/" + busNameOfClass(clsid) + ".service";
}

} // namespace

HRESULT writeServiceFile(REFCLSID clsid, const std::string& executable) {
    // A line break in the path would end the Exec line early and turn the rest into further lines
    // of the file.
    if (executable.empty() || executable.front() != '/' ||
        executable.find_first_of("\n\r") != std::string::npos)
        return E_INVALIDARG;
    const std::string path = pathOf(clsid);
    if (path.empty() || !makeFolders(path.substr(0, path.rfind('/'))))
        return E_ACCESSDENIED;
    const std::string text =
        "[D-BUS Service]\nName=" + busNameOfClass(clsid) + "\nExec=" + quoted(executable) + " /Embedding\n";
    // Written beside the file and renamed over it, so the bus never reads half a file.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return E_ACCESSDENIED;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Synced before the rename, so the final name does not come to point at data that has not
    // reached the disk.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return STG_E_WRITEFAULT;
    }
    return S_OK;
}

HRESULT removeServiceFile(REFCLSID clsid) {
    const std::string path = pathOf(clsid);
    // A file that is already gone counts as removed.
    if (path.empty() || (::unlink(path.c_str()) != 0 && errno != ENOENT))
        return E_ACCESSDENIED;
    return S_OK;
}

} // namespace tessaly::com::detail
