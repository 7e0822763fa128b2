/*
 * Moves the application document between memory and its compound file. Loading parses and checks
 * the file in a separate document, takes its content over under the document's mutex and puts the
 * old content back if the notify walk fails. Saving writes filtered nodes into a new storage, with
 * the ".bak" refreshed before it and, in SaveWithBackup, once more after it. currentFile_ links
 * both directions: once set, Load of the same name succeeds at once and LoadFile refuses another
 * file. Exceptions caught on the way become HRESULTs through FailureOf.
 */
#include "persistence/document_persistence.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <unistd.h>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/persist.h"
#include "com/taskmem.h"
#include "errors/report.h"
#include "framework/attributes.h"
#include "framework/folders.h"
#include "framework/non_persistent.h"
#include "framework/notify_on_load.h"
#include "framework/system.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "os/event_log.h"
#include "persistence/backup_copy.h"
#include "storage/compound_file.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

void CopyToBackup(const std::filesystem::path& file) {
    RefreshBackup(file, DocumentPersistence::BackupPath(file));
}

// Leading spaces dropped; the text up to the second ".".
std::pair<std::string_view, std::string_view> MajorMinor(std::string_view version) {
    version.remove_prefix(std::min(version.find_first_not_of(' '), version.size()));
    const auto first = version.find('.');
    if (first == std::string_view::npos)
        return {version, {}};
    const std::string_view rest = version.substr(first + 1);
    return {version.substr(0, first), rest.substr(0, rest.find('.'))};
}

// Parses the file without touching the application document, so a damaged file is found out before
// anything is replaced. Storage and stream are closed on return. Failures to open keep their
// storage code; a text that does not parse or has another root element becomes
// TLB_QVR_E_LOADFROMFILEFAILED, which LoadFile logs.
CComPtr<IXMLDOMDocument2> ReadContents(const std::string& file) {
    const CComBSTR name(file);
    CComPtr<IStorage> storage;
    throwIfFailed(StgOpenStorage(name, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage));
    CComPtr<IStream> stream;
    throwIfFailed(storage->OpenStream(CComBSTR(kContentsStream), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                      &stream));
    auto document = CreateFreeThreadedDocument();
    throwIfFailed(document->put_async(VARIANT_FALSE));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(document->load(CComVariant(static_cast<IUnknown*>(stream.p)), &loaded)) ||
        loaded != VARIANT_TRUE)
        throw ComError(TLB_QVR_E_LOADFROMFILEFAILED);
    CComPtr<IXMLDOMElement> root;
    CComBSTR rootName;
    if (FAILED(document->get_documentElement(&root)) || !root || FAILED(root->get_nodeName(&rootName)) ||
        rootName.view() != u"casperon")
        throw ComError(TLB_QVR_E_LOADFROMFILEFAILED);
    return document;
}

// A copy of the root as the element of a new document, as a parse of its text would make it (made from the
// nodes themselves where the text would give back just them); null when that text does not parse.
CComPtr<IXMLDOMDocument2> CopyForSave(IXMLDOMElement* root) {
    auto copy = CreateFreeThreadedDocument();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(copy->load(CComVariant(static_cast<IUnknown*>(root)), &loaded)) || loaded != VARIANT_TRUE)
        return nullptr;
    return copy;
}

CComPtr<IXMLDOMNode> RootOf(IXMLDOMDocument* document) {
    CComPtr<IXMLDOMElement> root;
    throwIfFailed(document->get_documentElement(&root));
    if (!root)
        throw ComError(E_FAIL);
    return CComPtr<IXMLDOMNode>(root.p);
}

void LogReadFailure() {
    QVR::ReportEventLog(EVENTLOG_ERROR_TYPE, 1, kEventSource, {"XBTool.dat file reading is failed"});
}

void LogSaveFailure() {
    QVR::ReportEventLog(EVENTLOG_ERROR_TYPE, 2, kEventSource, {"XBTool.dat file save is failed"});
}

// The storage codes whose texts name the file.
bool NamesTheFile(HRESULT hr) {
    constexpr HRESULT kCodes[] = {STG_E_FILENOTFOUND,  STG_E_PATHNOTFOUND, STG_E_FILEALREADYEXISTS,
                                  STG_E_INVALIDHEADER, STG_E_INVALIDNAME,  STG_E_OLDFORMAT,
                                  STG_E_OLDDLL};
    return std::find(std::begin(kCodes), std::end(kCodes), hr) != std::end(kCodes);
}

// Turns a caught exception into a code that is sure to be a failure: an exception carrying a
// success code becomes E_FAIL, so no caller takes a caught error for S_OK or S_FALSE. Exceptions
// of other types, such as filesystem_error, also end as E_FAIL.
HRESULT FailureOf(const std::exception& error) {
    if (const auto* com = dynamic_cast<const ComError*>(&error))
        return FAILED(com->hr()) ? com->hr() : E_FAIL;
    if (const auto* os = dynamic_cast<const tessaly::os::OsError*>(&error))
        return FAILED(os->hresult()) ? os->hresult() : E_FAIL;
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return E_OUTOFMEMORY;
    return E_FAIL;
}

// What a save killed before its rename left beside the file and its ".bak" copy.
void RemoveInterruptedSaves(const std::filesystem::path& file) {
    tessaly::os::removeInterruptedSaves(file);
    tessaly::os::removeInterruptedSaves(DocumentPersistence::BackupPath(file));
}

} // namespace

DocumentPersistence::DocumentPersistence(ApplicationDocument& document, std::string version, IUnknown* walker,
                                         const std::atomic<bool>& endingSession)
    : document_(document), version_(std::move(version)), walker_(walker), endingSession_(endingSession) {}

std::filesystem::path DocumentPersistence::BackupPath(const std::filesystem::path& file) {
    return std::filesystem::path(file).replace_extension(".bak");
}

std::filesystem::path DocumentPersistence::RecoveryPath(const std::filesystem::path& file) {
    return file.parent_path() / "Corrupt.xml";
}

// The document counts as filled as soon as one of these four elements has a child node. An element
// that is absent, or present but empty, does not count, and neither do its attributes.
bool DocumentPersistence::HoldsData() const {
    for (const auto* element : {u"profiledata", u"copierdata", u"flows", u"services"}) {
        CComPtr<IXMLDOMNode> node;
        throwIfFailed(document_.root()->selectSingleNode(CComBSTR(element), &node));
        VARIANT_BOOL children = VARIANT_FALSE;
        if (node && SUCCEEDED(node->hasChildNodes(&children)) && children == VARIANT_TRUE)
            return true;
    }
    return false;
}

HRESULT DocumentPersistence::Load(const OLECHAR* name) {
    if (!name)
        return E_POINTER;
    const std::string file = tessaly::com::toUtf8(name);
    // Comes before HoldsData: after a load the document usually holds data, and a repeated load of
    // the same file would otherwise answer S_FALSE instead of S_OK. The names are compared as
    // text, so another spelling of the same path is not recognised.
    if (!currentFile_.empty() && currentFile_ == file)
        return S_OK;
    try {
        if (HoldsData())
            return S_FALSE;
    } catch (const std::exception& error) {
        return FailureOf(error);
    }
    return LoadFile(file);
}

HRESULT DocumentPersistence::LoadFile(const std::string& file) {
    if (file.empty())
        return TLB_QVR_E_LOADINVALIDARGS;
    RemoveInterruptedSaves(file);
    // Reached with a current file when the document has no data under the elements HoldsData looks
    // at, for instance after loading an empty file.
    if (!currentFile_.empty())
        return QVR::ReportError(TLB_QVR_E_LOADOBJECT_ALREADYINITIALIZED, CLSID_VarnoCasperon,
                                IID_IPersistFile, file);
    try {
        const CComBSTR name(file);
        // StgIsStorageFile answers S_FALSE for a file of another format, so only S_OK passes.
        if (!std::filesystem::is_regular_file(file) || StgIsStorageFile(name) != S_OK)
            throw ComError(TLB_QVR_E_LOADINVALIDARGS);
        const auto loaded = ReadContents(file);
        CComPtr<IXMLDOMElement> loadedRoot;
        throwIfFailed(loaded->get_documentElement(&loadedRoot));
        CComVariant value;
        // A file without the attribute takes part in the comparison as "none", and the mismatch
        // report then shows that word as its version.
        const std::string fileVersion = loadedRoot->getAttribute(CComBSTR(u"version"), &value) == S_OK &&
                                                value.vt == VT_BSTR && value.bstrVal
                                            ? tessaly::com::toUtf8(tessaly::com::view(value.bstrVal))
                                            : std::string("none");
        // The first two parts decide, compared as text: a file of 4.2.1 loads into 4.2.9, one of
        // 4.3.0 does not, and "4.02" differs from "4.2". This returns instead of throwing because
        // the report with both versions is already made and the handler below would add a second
        // one.
        if (MajorMinor(fileVersion) != MajorMinor(version_)) {
            QVR::ReportError(TLB_QVR_E_INVALIDFILEVERSION, CLSID_VarnoCasperon, IID_IPersistFile, version_,
                             file, fileVersion);
            return TLB_QVR_E_INVALIDFILEVERSION;
        }

        const auto previous = CreateFreeThreadedDocument();
        {
            // The old content is copied and the new one taken under the same lock, so no change by
            // another holder of the mutex can fall between them and be missing from previous.
            const tessaly::os::NamedMutexLock lock(document_.mutex());
            if (!lock.owned())
                throw ComError(E_FAIL);
            VARIANT_BOOL copied = VARIANT_FALSE;
            throwIfFailed(previous->load(CComVariant(static_cast<IUnknown*>(document_.document())), &copied));
            document_.TakeContent(loaded);
        }
        // Set after the content is taken, because the root it marks is the one that came from the
        // file.
        QVR::SetNodeAttribute(document_.root(), "pid", std::to_string(::getpid()));
        // The walk runs with the mutex released and works on the new content already in place. If
        // it fails, the copy made above goes back in, and currentFile_ stays empty so that a later
        // load is still possible.
        if (const HRESULT walked = QVR::ApplyNotifyOnLoad(walker_, document_.root(), FALSE); FAILED(walked)) {
            const tessaly::os::NamedMutexLock lock(document_.mutex());
            document_.TakeContent(previous);
            return walked;
        }
        currentFile_ = file;
        return S_OK;
    } catch (const std::exception& error) {
        const HRESULT hr = FailureOf(error);
        // These two codes mean that the file itself is unusable, so they are logged as a read
        // failure and reported with its name. Other failures are reported without it.
        if (hr == TLB_QVR_E_LOADFROMFILEFAILED || hr == TLB_QVR_E_LOADINVALIDARGS) {
            LogReadFailure();
            QVR::ReportError(hr, CLSID_VarnoCasperon, IID_IPersistFile, file);
        } else {
            QVR::ReportError(hr, CLSID_VarnoCasperon, IID_IPersistFile);
        }
        return hr;
    }
}

// Tries the cheapest way first: the document's own nodes written with the filters, then a copy
// that the walk has prepared, written the same way, and last that copy stripped in place and saved
// by the DOM.
HRESULT DocumentPersistence::SaveDocument(IStream* stream, const std::filesystem::path& recovery) {
    // With no object for the save walk to create, only the filters change the copy: the document's own nodes
    // are written as the filtered copy would be, and no copy is made.
    if (!QVR::NamesAnyClass(document_.root()) &&
        QVR::WriteWithoutNonPersistent(document_.root(), true, stream))
        return S_OK;
    // The save walk and the stripping change nodes, so they work on a copy and the live document
    // keeps its non-persistent parts.
    const auto copy = CopyForSave(document_.root());
    if (!copy) {
        // The text would not load again, so it is kept as plain text in the recovery file instead
        // of the data file. The S_FALSE makes Save give up before its commit.
        CComBSTR text;
        throwIfFailed(document_.root()->get_xml(&text));
        tessaly::os::atomicSave(recovery, text.utf8());
        return S_FALSE;
    }
    const auto root = RootOf(copy);
    // The walk has to come before the filters, since it may still change what the copy holds.
    if (const HRESULT walked = QVR::ApplyNotifyOnLoad(walker_, root, TRUE); FAILED(walked))
        return walked;
    if (QVR::WriteWithoutNonPersistent(root, false, stream))
        return S_OK;
    // Reached when the direct writer declined the copy; here the nodes are removed first because
    // the DOM's own save writes everything it finds.
    QVR::StripNonPersistent(root);
    return copy->save(CComVariant(static_cast<IUnknown*>(stream)));
}

// Takes the backup, builds the new storage, fills its stream and commits, in this order. A failure
// before the commit is thrown past it, so the new content does not take the place of the old file.
HRESULT DocumentPersistence::Save(const OLECHAR* name, bool remember) {
    if (!name)
        return E_POINTER;
    if (!*name)
        return E_INVALIDARG;
    const std::string file = tessaly::com::toUtf8(name);
    RemoveInterruptedSaves(file);
    try {
        // The backup has to be taken while the name still leads to the old file; once the commit
        // has replaced it, the old content is reachable through the ".bak" alone. A first save has
        // nothing to back up.
        if (std::filesystem::exists(file) && !endingSession_)
            CopyToBackup(file);
        CComPtr<IStorage> storage;
        throwIfFailed(
            StgCreateDocfile(name, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &storage));
        throwIfFailed(storage->SetClass(CLSID_VarnoCasperon));
        CComPtr<IStream> stream;
        throwIfFailed(storage->CreateStream(CComBSTR(kContentsStream),
                                            STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0, &stream));
        // Every answer other than S_OK, S_FALSE from the recovery path included, ends as
        // TLB_QVR_E_SAVEFAILED; the original code is not passed on.
        if (SaveDocument(stream, RecoveryPath(file)) != S_OK)
            throw ComError(TLB_QVR_E_SAVEFAILED);
        // The stream is let go before its storage commits, and the storage before the access
        // rights of the finished file are set.
        stream.Release();
        throwIfFailed(storage->Commit(STGC_OVERWRITE));
        storage.Release();
        // Remembered after the commit, so a failed save does not change which file is current.
        if (remember)
            currentFile_ = file;
        QVR::GrantDataFolderAccess(file);
        return S_OK;
    } catch (const std::exception& error) {
        LogSaveFailure();
        return FailureOf(error);
    }
}

HRESULT DocumentPersistence::SaveWithBackup(const OLECHAR* name, bool remember) {
    if (const HRESULT saved = Save(name, remember); saved != S_OK) {
        // The save's own failure first; the storage codes name the file. The next report then extends the
        // chain the application object has just left.
        const bool reported = FAILED(saved) && saved != TLB_QVR_E_SAVEFAILED;
        // Save answers a null name with E_POINTER, which is not among the codes that name the
        // file, so name is not converted when it is null.
        if (reported && NamesTheFile(saved))
            QVR::ReportError(saved, CLSID_VarnoCasperon, IID_IVarnoCasperon, tessaly::com::toUtf8(name));
        else if (reported)
            QVR::ReportError(saved, CLSID_VarnoCasperon, IID_IVarnoCasperon);
        // TLB_QVR_E_SAVEFAILED is not reported above, as it would then stand twice in the chain.
        // In that case the null pointer says that there is no earlier report to extend.
        QVR::ReportErrorAfter({reported ? walker_ : nullptr, IID_IVarnoCasperon}, TLB_QVR_E_SAVEFAILED,
                              CLSID_VarnoCasperon, IID_IVarnoCasperon);
        return TLB_QVR_E_SAVEFAILED;
    }
    const std::string file = tessaly::com::toUtf8(name);
    if (endingSession_)
        return S_OK;
    try {
        // Save left the previous file under the ".bak" name; now that the new file is complete,
        // the backup follows it. A failure here is returned although the data file itself is
        // saved.
        CopyToBackup(file);
        return S_OK;
    } catch (const std::exception& error) {
        LogSaveFailure();
        return FailureOf(error);
    }
}

HRESULT DocumentPersistence::GetCurFile(LPOLESTR* name) const {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    if (currentFile_.empty())
        return E_FAIL;
    const std::u16string wide = tessaly::com::toUtf16(currentFile_);
    // The caller owns the result and frees it with CoTaskMemFree. One unit more than the length
    // holds the terminator: a path of 11 units takes 12, or 24 bytes.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::char_traits<char16_t>::copy(copy, wide.c_str(), wide.size() + 1);
    *name = copy;
    return S_OK;
}

} // namespace casperon
