/*
 * Keeps a list of received files per user in one XML file. Each operation loads the file afresh as
 * a DOM, walks or changes it, and saves the whole document after a change, so no document is held
 * between calls. The bodies of Append, RemoveUser and UserFiles run inside Guarded, which turns
 * DOM and file exceptions into a log line and a failure answer. All three find the user through
 * UserElement, so they agree on which element counts when a name occurs twice.
 */
#include "scan_notifier/scan_file_record.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "framework/folders.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "xml/document.h"
#include "xml/error.h"

namespace quarrine {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "ScanFileDetails.xml";
constexpr const char* kEmptyRecord = "<ScanFiles> </ScanFiles>";

// A DOM or file failure, with its code for the log line.
struct RecordFailure {
    HRESULT hr;
};

// The record's document; nullopt when the file is missing.
std::optional<tessaly::xml::Document> Load(const std::string& path) {
    // With the error_code overload a failed status query gives false instead of an exception, so
    // it reads as a missing file.
    std::error_code error;
    if (!fs::exists(path, error))
        return std::nullopt;
    tessaly::xml::Document document(tessaly::xml::Threading::Apartment);
    // A file that loads without a root element is a failure too, so callers can use
    // documentElement() unchecked. E_FAIL stands in when the parser reports no code of its own.
    if (!document.loadFile(path) || !document.documentElement())
        throw RecordFailure{document.parseError().failed() ? document.parseError().errorCode : E_FAIL};
    return document;
}

void Save(const tessaly::xml::Document& document, const std::string& path) {
    tessaly::os::atomicSave(path, document.save());
}

// The last child of the root that is the user's element.
tessaly::xml::Node UserElement(const tessaly::xml::Node& root, const std::string& user) {
    tessaly::xml::Node found;
    // The loop runs on after a match, so a later element of the same name replaces an earlier one;
    // without a match the node stays null.
    for (tessaly::xml::Node child = root.firstChild(); child; child = child.nextSibling())
        if (child.type() == tessaly::xml::NodeType::Element && child.getAttribute("Name") == user)
            found = child;
    return found;
}

// The body's answer; when a DOM or file call of it fails, one log line and the answer for a failure.
template <class R, class F>
R Guarded(tessaly::ftp::CFTPLogger& log, R failed, F body) {
    // Three exception types are absorbed here; others, such as std::bad_alloc, pass through to the
    // caller.
    HRESULT hr = E_FAIL;
    try {
        return body();
    } catch (const RecordFailure& failure) {
        hr = failure.hr;
    } catch (const tessaly::os::OsError& error) {
        hr = error.hresult();
    } catch (const tessaly::xml::Error&) {
        hr = E_FAIL;
    }
    log.Log("CQUARRINEScanDlg::GetScannedFileDetails() - Inside Catch hr:0x%x",
            static_cast<unsigned long>(static_cast<ULONG>(hr)));
    return failed;
}

} // namespace

std::string CScanFileRecord::Path() {
    const std::string folder = QVR::GetDataFolder();
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

bool CScanFileRecord::Append(const std::string& user, const std::string& file, const std::string& received) {
    const std::string path = Path();
    if (path.empty())
        return false;
    return Guarded(log_, false, [&] {
        std::optional<tessaly::xml::Document> document = Load(path);
        // A missing file is the normal start and gives an empty root. An existing file that fails
        // to load throws out of Load instead, so it is not replaced by an empty record.
        if (!document) {
            document.emplace(tessaly::xml::Threading::Apartment);
            if (!document->loadXml(kEmptyRecord))
                throw RecordFailure{E_FAIL};
        }
        const tessaly::xml::Node root = document->documentElement();
        tessaly::xml::Node element = UserElement(root, user);
        // The new element is attached in memory; nothing reaches the disk before Save, so a
        // failure up to there leaves the file untouched.
        if (!element) {
            element = document->createElement("User");
            element.setAttribute("Name", user);
            root.appendChild(element);
        }
        const tessaly::xml::Node entry = document->createElement("File");
        entry.setAttribute("Name", file);
        entry.setAttribute("DateandTime", received);
        // Adding at the end is what keeps the entries oldest first.
        element.appendChild(entry);
        Save(*document, path);
        return true;
    });
}

void CScanFileRecord::RemoveUser(const std::string& user) {
    const std::string path = Path();
    if (path.empty())
        return;
    // The bool serves Guarded's signature; RemoveUser drops it and reports nothing to its caller.
    Guarded(log_, false, [&] {
        const std::optional<tessaly::xml::Document> document = Load(path);
        if (!document)
            return false;
        const tessaly::xml::Node root = document->documentElement();
        // The search starts again after each removal, since the removed node no longer leads to
        // its siblings in the root. With two elements of the same name the loop removes the last,
        // saves, removes the other, saves, and then finds none. A failure on the second pass
        // leaves the first removal on disk.
        for (tessaly::xml::Node element = UserElement(root, user); element;
             element = UserElement(root, user)) {
            root.removeChild(element);
            Save(*document, path);
        }
        return true;
    });
}

std::optional<std::vector<ScanFileEntry>> CScanFileRecord::UserFiles(const std::string& user) {
    const std::string path = Path();
    if (path.empty())
        return std::nullopt;
    using Files = std::optional<std::vector<ScanFileEntry>>;
    return Guarded(log_, Files(), [&]() -> Files {
        const std::optional<tessaly::xml::Document> document = Load(path);
        if (!document)
            return std::nullopt;
        std::vector<ScanFileEntry> files;
        const tessaly::xml::Node element = UserElement(document->documentElement(), user);
        // For a user without an element the loop starts at a null node and the result is an empty
        // list, which callers can tell apart from the nullopt of a missing or unreadable record.
        for (tessaly::xml::Node child = element ? element.firstChild() : tessaly::xml::Node(); child;
             child = child.nextSibling())
            if (child.type() == tessaly::xml::NodeType::Element && child.name() == "File")
                files.push_back({child.getAttribute("Name").value_or(""),
                                 child.getAttribute("DateandTime").value_or("")});
        return files;
    });
}

std::string CurrentUserName() {
    // sysconf gives -1 when the system names no limit; the buffer then starts at 16384 bytes and
    // doubles for as long as getpwuid_r answers ERANGE.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // pw_name points into the buffer, so it is copied into the returned string before the buffer
    // goes. A user id without an account entry is returned as its number, such as "1000".
    return found ? found->pw_name : std::to_string(::geteuid());
}

} // namespace quarrine
