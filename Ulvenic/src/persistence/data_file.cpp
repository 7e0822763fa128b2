/*
 * Loads and saves a document object's XML through a compound file, leaving the content to the
 * DataFileOwner and keeping only the class id and the current file name. A load opens the file
 * twice, first to compare versions and then for the owner, whose content stays only if the notify
 * walk succeeds. A save backs up an existing file, has the owner fill the stream and commits.
 * Either path stores the file name only after its last step that can fail, and once a name is
 * stored Load takes no other file. Failures are thrown inside guarded lambdas and leave them as an
 * HRESULT.
 */
#include "persistence/data_file.h"

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/taskmem.h"
#include "dom/dom_steps.h"
#include "errors/report.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"
#include "framework/folders.h"
#include "framework/notify_on_load.h"
#include "framework/system.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "os/event_log.h"
#include "os/unique_fd.h"
#include "storage/compound_file.h"

namespace ulvenic {
namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

constexpr char16_t kContentsStream[] = u"CONTENTS";
constexpr std::string_view kEventSource = "XBSDK.casperon.1";

void LogReadFailure() {
    QVR::ReportEventLog(EVENTLOG_ERROR_TYPE, 1, kEventSource, {"XBTool.dat file reading is failed"});
}

void LogSaveFailure() {
    QVR::ReportEventLog(EVENTLOG_ERROR_TYPE, 2, kEventSource, {"XBTool.dat file save is failed"});
}

// The first two parts of a version text, as a tokenizer with the delimiter "." finds them.
std::pair<std::string_view, std::string_view> MajorMinor(std::string_view version) {
    // With nothing but blanks the search gives npos; min turns that into the length, so the view
    // becomes empty instead of being cut past its end.
    version.remove_prefix(std::min(version.find_first_not_of(' '), version.size()));
    std::string_view parts[2];
    // " 3..2.10" gives "3" and then, past both dots, "2". A lone "3" gives "3" and an empty part,
    // so it does not equal "3.0".
    for (std::string_view& part : parts) {
        version.remove_prefix(std::min(version.find_first_not_of('.'), version.size()));
        const std::size_t end = std::min(version.find('.'), version.size());
        part = version.substr(0, end);
        version.remove_prefix(end);
    }
    return {parts[0], parts[1]};
}

// The storage travels with its stream so that it stays open while the stream is read. Members are
// destroyed in reverse order, so the stream goes first.
struct Contents {
    CComPtr<IStorage> storage;
    CComPtr<IStream> stream;
};

Contents OpenContents(const CComBSTR& name) {
    Contents opened;
    throwIfFailed(
        StgOpenStorage(name, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &opened.storage));
    // Compound files require a stream to be opened for exclusive sharing, even below a storage
    // that is itself shared for reading.
    throwIfFailed(opened.storage->OpenStream(CComBSTR(kContentsStream), nullptr,
                                             STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &opened.stream));
    return opened;
}

// The version attribute of the root "casperon" of the document in the stream, "none" without one.
std::string FileVersion(IStream* stream) {
    const CComPtr<IXMLDOMDocument> document = NewDocument();
    // A synchronous load means the root element can be asked for as soon as load returns.
    throwIfFailed(document->put_async(VARIANT_FALSE));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    throwIfFailed(document->load(CComVariant(static_cast<IUnknown*>(stream)), &loaded));
    CComPtr<IXMLDOMElement> root;
    CComBSTR rootName;
    // Text that does not parse shows in the loaded flag and may come with a success code, so both
    // have to be looked at. It gives the same error as a root of another name.
    if (loaded != VARIANT_TRUE || document->get_documentElement(&root) != S_OK || !root ||
        FAILED(root->get_nodeName(&rootName)) || rootName.view() != u"casperon")
        throw ComError(TLB_QVR_E_LOADFROMFILEFAILED);
    CComVariant version;
    // A missing attribute gives S_FALSE, which counts as success, hence the comparison with S_OK.
    if (root->getAttribute(CComBSTR(u"version"), &version) != S_OK || version.vt != VT_BSTR)
        return "none";
    return tessaly::com::toUtf8(tessaly::com::view(version.bstrVal));
}

std::string ApplicationVersion(DataFileOwner& owner) {
    CComPtr<IVarnoCasperon> application;
    throwIfFailed(owner.FindApplication(&application));
    if (!application)
        throw ComError(E_NOINTERFACE);
    CComBSTR version;
    throwIfFailed(application->get_Version(&version));
    return version.utf8();
}

// The attribute as it was, to be put back.
struct SavedAttribute {
    // The name is kept as a view, so its text must outlive this object; the caller passes a
    // literal.
    SavedAttribute(IXMLDOMNode* element, std::string_view attribute) : node(element), name(attribute) {
        CComPtr<IXMLDOMElement> asElement;
        CComVariant value;
        present = SUCCEEDED(node->QueryInterface(&asElement)) &&
                  asElement->getAttribute(CComBSTR(name), &value) == S_OK && value.vt == VT_BSTR;
        if (present)
            text = tessaly::com::toUtf8(tessaly::com::view(value.bstrVal));
    }
    void Restore() const {
        CComPtr<IXMLDOMElement> element;
        if (FAILED(node->QueryInterface(&element)))
            return;
        // An attribute that was absent is removed again, since writing an empty text would leave
        // one behind.
        if (present)
            element->setAttribute(CComBSTR(name), CComVariant(CComBSTR(std::string_view(text))));
        else
            element->removeAttribute(CComBSTR(name));
    }
    CComPtr<IXMLDOMNode> node;
    std::string_view name;
    bool present = false;
    std::string text;
};

} // namespace

bool SameVersion(std::string_view file, std::string_view application) {
    return MajorMinor(file) == MajorMinor(application);
}

void WriteBackup(const std::string& file) {
    const tessaly::os::UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source)
        tessaly::os::throwErrno(errno, "cannot read " + file);
    // "list.dat" is copied to "list.bak". An exception before the commit abandons the new copy.
    tessaly::os::AtomicFile backup(std::filesystem::path(file).replace_extension(".bak"));
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = ::read(source.get(), chunk.data(), chunk.size());
        // A read interrupted by a signal has moved no data and is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            tessaly::os::throwErrno(errno, "cannot read " + file);
        if (got == 0)
            break;
        backup.write(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
    backup.commit();
}

HRESULT CDataFile::Load(LPCOLESTR name, DataFileOwner& owner) {
    if (!name)
        return E_POINTER;
    if (!*name)
        return TLB_QVR_E_LOADINVALIDARGS;
    // Clears the thread's error object, so that a report left by an earlier call is not chained to
    // this load's reports.
    SetErrorInfo(0, nullptr);
    const std::string file = tessaly::com::toUtf8(name);
    if (!current_.empty()) {
        // The names are compared as text: another spelling of the same path counts as a different
        // file and is refused.
        if (file == current_)
            return S_FALSE;
        return QVR::ReportError(TLB_QVR_E_LOADOBJECT_ALREADYINITIALIZED, clsid_, IID_IPersistFile, current_);
    }
    return LoadChecked(file, owner);
}

HRESULT CDataFile::LoadChecked(const std::string& file, DataFileOwner& owner) {
    // Set for the results that are answered as they are: reported already, or not to be reported.
    bool answered = false;
    const HRESULT hr = QVR::CatchHResult([&] {
        const CComBSTR name(file);
        std::error_code unknown;
        // The error_code overload makes a missing or unreachable file read as "not a regular file"
        // without throwing. StgIsStorageFile answers S_FALSE for other formats, so only S_OK
        // passes.
        if (!std::filesystem::is_regular_file(file, unknown) || StgIsStorageFile(name) != S_OK)
            return static_cast<HRESULT>(TLB_QVR_E_LOADINVALIDARGS);
        // The temporary lives to the end of this statement: the storage is open during the parse
        // and closed before the file is opened again below.
        const std::string fileVersion = FileVersion(OpenContents(name).stream);
        const std::string version = ApplicationVersion(owner);
        if (!SameVersion(fileVersion, version)) {
            answered = true;
            return QVR::ReportError(TLB_QVR_E_INVALIDFILEVERSION, clsid_, IID_IPersistFile, version, file,
                                    fileVersion);
        }
        // The version check has read its stream to the end, so the owner gets a fresh one. A
        // failure here needs no revert, because the owner changes the document only on success.
        if (const HRESULT read = owner.LoadFromStream(OpenContents(name).stream); FAILED(read))
            return read;
        const CComPtr<IXMLDOMNode> root = owner.ApplicationRoot();
        // Taken before the attribute is overwritten, as a failed walk has to put the old value
        // back.
        const SavedAttribute pid(root, "pid");
        QVR::SetNodeAttribute(root, "pid", std::to_string(::getpid()));
        // The walk runs with the new content and process id already in the document, so its
        // failure has to undo both.
        if (const HRESULT walked = QVR::ApplyNotifyOnLoad(owner.Self(), root, FALSE); FAILED(walked)) {
            owner.RevertLoadFromStream();
            pid.Restore();
            answered = true;
            return walked;
        }
        // Set last: after a failed load the name is still empty and another Load can be tried.
        current_ = file;
        return S_OK;
    });
    if (SUCCEEDED(hr) || answered)
        return hr;
    const QVR::FailedCall earlier{owner.Self(), IID_IPersistFile};
    // Only an unusable file goes to the event log and has its name in the report; other failures
    // are reported by code alone.
    if (hr == TLB_QVR_E_LOADINVALIDARGS || hr == TLB_QVR_E_LOADFROMFILEFAILED) {
        LogReadFailure();
        return QVR::ReportErrorAfter(earlier, hr, clsid_, IID_IPersistFile, file);
    }
    return QVR::ReportErrorAfter(earlier, hr, clsid_, IID_IPersistFile);
}

HRESULT CDataFile::Save(LPCOLESTR name, BOOL remember, DataFileOwner& owner) {
    if (!name)
        return E_POINTER;
    if (!*name)
        return E_INVALIDARG;
    const std::string file = tessaly::com::toUtf8(name);
    std::error_code unknown;
    if (std::filesystem::exists(file, unknown)) {
        try {
            WriteBackup(file);
        } catch (const std::exception&) {
            // the save goes on without a fresh backup
        }
    }
    // Tells the owner's own refusal from a thrown failure; only the latter is written to the event
    // log.
    bool refused = false;
    const HRESULT hr = QVR::CatchHResult([&] {
        CComPtr<IStorage> storage;
        throwIfFailed(
            StgCreateDocfile(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage));
        throwIfFailed(storage->SetClass(clsid_));
        CComPtr<IStream> stream;
        throwIfFailed(storage->CreateStream(CComBSTR(kContentsStream),
                                            STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream));
        // S_FALSE is a refusal too, so SUCCEEDED would not do here. Returning now skips the
        // commit.
        if (owner.SaveToStream(stream) != S_OK) {
            refused = true;
            return static_cast<HRESULT>(TLB_QVR_E_SAVEFAILED);
        }
        // The stream is let go before the commit, so that nothing is still open on it when the
        // storage is written.
        stream.Release();
        throwIfFailed(storage->Commit(STGC_OVERWRITE));
        return S_OK;
    });
    if (FAILED(hr)) {
        if (!refused)
            LogSaveFailure();
        return hr;
    }
    // Without remember the save is just a copy, and the object stays tied to its earlier file, if
    // it has one.
    if (remember)
        current_ = file;
    QVR::GrantDataFolderAccess(file);
    return S_OK;
}

HRESULT CDataFile::GetCurFile(LPOLESTR* name) const {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    if (current_.empty())
        return E_FAIL;
    *name = tessaly::com::taskMemCopy(tessaly::com::toUtf16(current_));
    return *name ? S_OK : E_OUTOFMEMORY;
}

} // namespace ulvenic
