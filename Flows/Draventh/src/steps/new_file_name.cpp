/*
 * Finds a free name in a folder by probing the disk, and puts a file there through the caller's
 * move or copy. No name is reserved: the answer of GenerateNewFileName can be stale by the time it
 * is used, so PlaceUnderFreeName counts on place to refuse an existing destination and then
 * searches again. Both rest on the probe TakenAt, which keeps a free path apart from one that
 * cannot be examined.
 */
#include "steps/new_file_name.h"

#include <cerrno>
#include <charconv>
#include <filesystem>

#include <sys/stat.h>

#include "framework/locale.h"
#include "log/flow_events.h"
#include "os/event_log.h"
#include "os/format_message.h"

namespace draventh {
namespace {

constexpr UINT kCounterPatternString = 134;
constexpr char kBlanks[] = " \t";

enum class Taken { No, Yes, Unknown };

Taken TakenAt(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as taken.
    if (::lstat(path.c_str(), &st) == 0)
        return Taken::Yes;
    // Only ENOENT proves the path free. Another error, such as EACCES, gives Unknown, which ends
    // the search for a name.
    return errno == ENOENT ? Taken::No : Taken::Unknown;
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A non-zero integer written exactly as its decimal form: no plus sign, no leading zeros.
bool IsCounter(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        return false;
    // Writing the number back catches what from_chars lets through: "007" parses as 7 but is not
    // "7", while "-3" passes as a counter.
    return std::to_string(value) == text;
}

// The base without a trailing counter "(n)".
std::string CounterFree(std::string_view base) {
    base = Trimmed(base);
    const auto open = base.rfind('(');
    if (!base.ends_with(')') || open == std::string_view::npos)
        return std::string(base);
    // For "Scan (3)" open is 5 and the size 8, so the one character "3" is examined and the base
    // becomes "Scan". "Scan()" and "Scan(a)" keep their brackets.
    if (!IsCounter(Trimmed(base.substr(open + 1, base.size() - open - 2))))
        return std::string(base);
    return std::string(Trimmed(base.substr(0, open)));
}

bool HasItems(std::string_view list) {
    return list.find_first_not_of(";,.") != std::string_view::npos;
}

} // namespace

bool PathTaken(const std::string& path) {
    return TakenAt(path) == Taken::Yes;
}

NewFileName GenerateNewFileName(const std::string& folder, const std::string& baseName,
                                const std::string& extension, DWORD eventId, std::string_view extensionList,
                                const std::function<bool(const std::string& fileName)>& alsoTaken) {
    NewFileName result;
    if (!HasItems(extensionList))
        return result;
    const std::string folderPart = folder.ends_with('/') ? folder : folder + "/";
    const auto decide = [&](const std::string& name) {
        const Taken here = TakenAt(folderPart + name);
        // alsoTaken is asked only about a name that is free in the folder, so it cannot hide an
        // Unknown.
        return here == Taken::No && alsoTaken && alsoTaken(name) ? Taken::Yes : here;
    };
    std::string name = baseName + extension;
    Taken taken = decide(name);
    if (taken == Taken::No) {
        result = {NewFileName::Done, folderPart + name, name};
        return result;
    }
    const std::string base = CounterFree(baseName);
    const std::string pattern(
        QVR::ModuleLocale().Resources().string(kCounterPatternString).value_or("%s(%d)%s"));
    // Counting starts at 2 whatever counter was removed: with "Doc(5).pdf" taken, the next name
    // tried is "Doc(2).pdf".
    for (long long n = 2; taken != Taken::Unknown; ++n) {
        const tessaly::os::FormatArg args[] = {base, n, extension};
        name = tessaly::os::formatPrintf(pattern, args);
        const std::string candidate = folderPart + name;
        // The limit is compared with the bytes of the whole path, before the disk is asked.
        if (candidate.size() > kMaxGeneratedPath) {
            WriteFlowEvent(EVENTLOG_ERROR_TYPE, eventId, {std::to_string(candidate.size()), candidate});
            result.status = NewFileName::TooLong;
            return result;
        }
        taken = decide(name);
        if (taken == Taken::No) {
            result = {NewFileName::Done, candidate, name};
            return result;
        }
    }
    result.status = NewFileName::Undecided;
    return result;
}

Placement PlaceUnderFreeName(const std::string& folder, const std::string& name, DWORD eventId,
                             const std::function<Placed(const std::string& destination)>& place) {
    Placement placement;
    std::string destination = (folder.ends_with('/') ? folder : folder + "/") + name;
    for (std::string refused;;) {
        if (PathTaken(destination)) {
            const std::filesystem::path parts(destination);
            const NewFileName next = GenerateNewFileName(
                folder, parts.stem().string(), parts.extension().string(), eventId, kFlowExtensions);
            // When the search comes back with the name just refused, probe and place disagree; the
            // empty destination ends the loop as not placed.
            destination = next.status == NewFileName::Done && next.fullPath != refused ? next.fullPath : "";
        }
        placement.destination = destination;
        if (destination.empty())
            return placement;
        const Placed placed = place(destination);
        if (placed != Placed::Taken) {
            placement.placed = placed == Placed::Yes;
            return placement;
        }
        refused = destination;
    }
}

} // namespace draventh
