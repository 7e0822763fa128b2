/*
 * Keeps one answer file per host in the data folder and decides whether it may stand in for a
 * query. Loading goes from the host's name to a path, then to the file's existence, its age and
 * the parse. Saving writes a temporary file first and commits it over the old one. The host
 * becomes part of a file name, so both ways pass IsCacheableSoapHost before a path is built.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include <sys/stat.h>

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "framework/folders.h"
#include "framework/system.h"
#include "os/atomic_file.h"
#include "os/event_log.h"
#include "soaproutines/soap_query.h"

namespace QVR {

namespace {

constexpr std::size_t maxHostLength = 49;

// Plain ranges keep the locale out of the answer. Neither slash is accepted, so a host cannot add
// a folder to the path.
bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

void reportWriteFailure() {
    ReportEventLog(EVENTLOG_ERROR_TYPE, 2, soapCacheEventSource, {"Soap file writing is failed"});
}

// An empty document can answer with the success code S_FALSE and a null root, so the pointer is
// tested as well.
bool hasRoot(IXMLDOMDocument* document) {
    CComPtr<IXMLDOMElement> root;
    return document && SUCCEEDED(document->get_documentElement(&root)) && root;
}

} // namespace

bool GetDataFilePath(std::string_view fileName, std::string& path) {
    path.clear();
    const std::string folder = GetDataFolder();
    if (folder.empty())
        return false;
    path = folder + "/" + std::string(fileName);
    return true;
}

// A dotted IPv4 address is made of the same characters, so one rule covers both.
bool IsCacheableSoapHost(std::string_view host) {
    return !host.empty() && host.size() <= maxHostLength && std::ranges::all_of(host, isHostCharacter) &&
           host.find("..") == std::string_view::npos;
}

bool FindCachedSoapResponse(std::string_view host, std::string& path) {
    path.clear();
    std::string candidate;
    if (!IsCacheableSoapHost(host) ||
        !GetDataFilePath(std::string(host) + std::string(soapResponseSuffix), candidate))
        return false;
    // With an error_code the check does not throw on a file system error; it counts as no file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error))
        return false;
    path = candidate;
    return true;
}

int IsSoapResponseCacheValid(int ageLimitMinutes, const std::string& path) {
    try {
        if (path.empty())
            return 1;
        if (!IsSoapCacheCheckEnabled())
            return 0;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return 1;
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        // Division drops the seconds: at a limit of 30, an age of 1859 seconds gives 30 and
        // passes, 1860 gives 31 and does not. A file 60 seconds ahead gives -1, which is
        // 4294967295 unsigned.
        const std::int64_t minutes = (now - static_cast<std::int64_t>(info.st_mtime)) / 60;
        return static_cast<std::uint32_t>(minutes) > static_cast<std::uint32_t>(ageLimitMinutes) ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

bool LoadCachedSoapResponse(std::string_view host, int ageLimitMinutes, IXMLDOMDocument* document) {
    std::string path;
    if (!document || !FindCachedSoapResponse(host, path) ||
        IsSoapResponseCacheValid(ageLimitMinutes, path) != 0)
        return false;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // A file that does not parse can come back as S_FALSE, which SUCCEEDED accepts, so the flag
    // decides.
    if (SUCCEEDED(document->load(CComVariant(CComBSTR(std::string_view(path))), &loaded)) &&
        loaded == VARIANT_TRUE)
        return true;
    ReportEventLog(EVENTLOG_ERROR_TYPE, 0, soapCacheEventSource, {"Soap file reading is failed"});
    return false;
}

void SaveSoapResponse(std::string_view host, IXMLDOMDocument* document) {
    std::string path;
    if (!hasRoot(document) || !IsCacheableSoapHost(host) ||
        !GetDataFilePath(std::string(host) + std::string(soapResponseSuffix), path))
        return;
    try {
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error))
            ::chmod(path.c_str(), S_IRUSR | S_IWUSR); // a read-only file becomes writable
        tessaly::os::AtomicFile file(path);
        CComVariant target(CComBSTR(std::string_view(file.tempPath().string())));
        // Leaving before commit() means the temporary file never takes the place of the earlier
        // answer.
        if (FAILED(document->save(target))) {
            reportWriteFailure();
            return;
        }
        file.commit();
    } catch (...) {
        reportWriteFailure();
        return;
    }
    GrantDataFolderAccess(path);
}

} // namespace QVR
