/*
 * Finds help pages and hands them to the desktop to open. A help file is a folder with a contents
 * page and a map from context ids to pages; relative names lie under helpFolder. showHelp and
 * showHelpContents take the name as it is, while openHelpFileNamedByData accepts only web
 * addresses and existing files below helpFolder.
 */
#include "ui/help.h"

#include <fstream>
#include <string>

#include "os/error.h"
#include "os/folders.h"
#include "os/shell.h"
#include "ui/log.h"

namespace tessaly::ui {
namespace fs = std::filesystem;

namespace {

constexpr const char* contentsPage = "index.html";
constexpr const char* mapFile = "contexts.map";

fs::path resolve(std::string_view file) {
    const fs::path path{std::string(file)};
    return path.is_absolute() ? path : helpFolder() / path;
}

// A page of the map: a relative path inside the help file's folder, never one that leaves it.
bool isInsidePage(const fs::path& page) {
    if (page.empty() || page.is_absolute())
        return false;
    // Even "a/../b.html", which would stay inside, is refused.
    for (const auto& part : page)
        if (part == "..")
            return false;
    return true;
}

// A map line is a decimal context id, a tab and a page, so 12, tab, print.html sends context 12 to
// print.html. The first line with the id and a usable page wins; a missing map or an unknown id
// ends at the contents page.
fs::path mappedPage(const fs::path& folder, DWORD contextId) {
    std::ifstream map(folder / mapFile);
    std::string line;
    while (std::getline(map, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        try {
            if (std::stoul(line.substr(0, tab)) != contextId)
                continue;
        } catch (const std::exception&) {
            continue;
        }
        const fs::path page = line.substr(tab + 1);
        if (isInsidePage(page) && fs::is_regular_file(folder / page))
            return folder / page;
    }
    return folder / contentsPage;
}

// asked is the name the caller gave, and appears only in the log.
bool open(const fs::path& page, std::string_view asked) {
    std::error_code ec;
    if (!fs::is_regular_file(page, ec)) {
        logLine("help file not found: " + std::string(asked));
        return false;
    }
    try {
        os::openWithDesktop(page.string());
        return true;
    } catch (const os::OsError& e) {
        logLine("help file not opened: " + std::string(asked) + ": " + e.what());
        return false;
    }
}

// prefix must be in lower case, as only text is folded: 'H' (0x48) | 0x20 is 'h' (0x68), while ':'
// and '/' already have that bit.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if ((text[i] | 0x20) != prefix[i])
            return false;
    return true;
}

// Whether path lies below folder, both already canonical.
bool isBelow(const fs::path& path, const fs::path& folder) {
    // Compares whole path components, so Helper isn't below Help. The folder isn't below itself
    // either, since nothing is left of path.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f)
            return false;
    return p != path.end();
}

} // namespace

fs::path helpFolder() {
    return os::installationFolder() / "Help";
}

bool showHelpContents(std::string_view file) {
    return open(resolve(file) / contentsPage, file);
}

bool showHelp(std::string_view file, DWORD contextId) {
    return open(mappedPage(resolve(file), contextId), file);
}

bool openHelpFileNamedByData(std::string_view helpFile) {
    if (startsWithNoCase(helpFile, "http://") || startsWithNoCase(helpFile, "https://")) {
        try {
            os::openWithDesktop(helpFile);
            return true;
        } catch (const os::OsError& e) {
            logLine("help page not opened: " + std::string(helpFile) + ": " + e.what());
            return false;
        }
    }
    std::error_code ec;
    // canonical resolves links and ".." before the comparison, and fails for a path that doesn't
    // exist. Either failure stays in ec and leads to the refusal below.
    const fs::path folder = fs::canonical(helpFolder(), ec);
    const fs::path path = ec ? fs::path() : fs::canonical(resolve(helpFile), ec);
    if (!ec && isBelow(path, folder)) {
        if (fs::is_regular_file(path, ec))
            return open(path, helpFile);
        if (fs::is_regular_file(path / contentsPage, ec))
            return open(path / contentsPage, helpFile);
    }
    logLine("help file refused: " + std::string(helpFile) + " (not below " + helpFolder().string() + ")");
    return false;
}

} // namespace tessaly::ui
