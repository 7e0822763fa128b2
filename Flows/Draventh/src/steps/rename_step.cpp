/*
 * Renames a scanned file in two ways: RenameScannedFile lets a freshly configured naming object
 * choose the name and reports the result, while RenameInTempFolder picks a name that is free both
 * beside the file and in the folder it goes to next. The first holds a named mutex around the
 * naming call alone, after the wait for the file and the object's setup. The second takes no lock
 * here; it relies on a move that does not replace, and chooses again when another file gets the
 * name first. Both set newPath only on success.
 */
#include "steps/rename_step.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "XBSDKLib.h"
#include "Zephrani.h"
#include "com/bstr.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "execution/named_lock.h"
#include "framework/folders.h"
#include "log/flow_events.h"
#include "log/flow_logger.h"
#include "os/error.h"
#include "os/event_log.h"
#include "os/files.h"
#include "os/share_lock.h"
#include "steps/new_file_name.h"

namespace draventh {
namespace {

namespace fs = std::filesystem;
using tessaly::com::throwIfFailed;

constexpr char kImageProcessingMutex[] = "QVRIMGProc";
constexpr auto kBusyPause = std::chrono::milliseconds(100);

// A file another opener still holds gets one short pause before it is renamed anyway.
void WaitWhileBusy(const std::string& file) {
    std::optional<tessaly::os::ShareLock> probe;
    try {
        probe = tessaly::os::ShareLock::tryAcquire(file, tessaly::os::FileAccess::Read,
                                                   tessaly::os::FileShare::DenyRead);
    } catch (const tessaly::os::OsError&) {
        // A probe that fails outright is treated like a busy file: one pause, then the rename is
        // tried.
        probe.reset();
    }
    if (probe) {
        FlowLog().Write("Rename operation : Handle of %s is freed", file);
        // The probe is destroyed on this return, before the rename starts.
        return;
    }
    std::this_thread::sleep_for(kBusyPause);
    FlowLog().Write("Rename operation of %s is Sleeping", file);
}

// Reads one setting and converts it in place to the type the naming object takes. A failed read or
// conversion throws, and RenameScannedFile turns that into its result.
CComVariant Setting(IPropertyBag* bag, const char16_t* name, VARTYPE type) {
    CComVariant value;
    throwIfFailed(bag->Read(name, &value, nullptr));
    throwIfFailed(value.ChangeType(type));
    return value;
}

// A fresh naming object with the flow's settings.
CComPtr<IScanFiler> ConfiguredNamer(IPropertyBag* settings) {
    CComPtr<IScanFiler> namer;
    throwIfFailed(CoCreateInstance(CLSID_ScanFiler, nullptr, CLSCTX_ALL, IID_IScanFiler,
                                   reinterpret_cast<void**>(&namer)));
    CComPtr<IConfigure> configure;
    if (FAILED(namer->QueryInterface(&configure)) || !configure)
        throw tessaly::com::ComError(E_FAIL, "the naming object has no settings");
    // The temporary variant owns the text and lives until the call has returned, so passing its
    // bare bstrVal is enough.
    throwIfFailed(configure->put_FileNameBase(Setting(settings, u"FileNameBase", VT_BSTR).bstrVal));
    throwIfFailed(configure->put_UseDate(Setting(settings, u"UseDate", VT_I4).lVal));
    throwIfFailed(configure->put_DateFormat(Setting(settings, u"DateFormat", VT_BSTR).bstrVal));
    return namer;
}

// Without the mutex nothing is renamed and E_FAIL comes back. A failed release is only logged,
// because by then the naming call has run and its result must still reach the caller.
HRESULT Rename(IScanFiler* namer, const std::string& file, CComBSTR& newName) {
    std::optional<tessaly::os::NamedMutex> mutex;
    try {
        mutex.emplace(kImageProcessingMutex);
        mutex->wait();
    } catch (const tessaly::os::OsError&) {
        return E_FAIL;
    }
    const HRESULT hr =
        namer->RenameFile2(CComBSTR(std::string_view(file)), CComBSTR(kFlowExtensions), &newName);
    try {
        mutex->release();
    } catch (const tessaly::os::OsError& e) {
        FlowLog().Write("Releasing the mutex %s failed: %s", kImageProcessingMutex, e.what());
    }
    return hr;
}

} // namespace

HRESULT RenameScannedFile(const std::string& file, IPropertyBag* renameSettings, const CReportTarget& target,
                          std::string& newPath) {
    CQVRFlowLogger& log = FlowLog();
    log.Write("Rename operation of %s Started", file);
    HRESULT hr = S_OK;
    CComBSTR newName;
    try {
        WaitWhileBusy(file);
        const CComPtr<IScanFiler> namer = ConfiguredNamer(renameSettings);
        hr = Rename(namer, file, newName);
    } catch (const tessaly::com::ComError& e) {
        hr = e.hr();
    }
    const std::string renamed = newName ? tessaly::com::toUtf8(tessaly::com::view(newName)) : std::string();
    // Reported before hr is examined, so that failures reach the target too; renamed is empty when
    // no name was given.
    ReportStepResult(hr, FlowStep::OverrdScanfileName, renamed, file, target);
    if (FAILED(hr)) {
        WriteFlowEvent(EVENTLOG_ERROR_TYPE, TLB_QVR_E_EVE_RENAMEFILE, {file, std::to_string(file.size())});
        log.Write("Rename operation of %s Failed", file);
        return hr;
    }
    log.Write("Rename Operation succeeded. New Name of %s is %s", file, renamed);
    newPath = renamed;
    log.Write("Rename operation of %s Finished Successfully", renamed);
    return S_OK;
}

HRESULT RenameInTempFolder(const std::string& file, bool moveFlag, const CQVRMoveToFolder& moveStep,
                           std::string& newPath) {
    CQVRFlowLogger& log = FlowLog();
    const fs::path path(file);
    const std::string tempFolder = path.parent_path().string();
    const std::string destination = moveFlag ? moveStep.DestinationFolder() : QVR::GetFtpRootFolder();
    if (destination.empty())
        return S_FALSE;
    const std::string ownName = path.filename().string();
    // Another file waiting in the temporary folder may hold a name too.
    const auto takenHere = [&](const std::string& name) {
        // The file itself occupies its own name here, so that name must not count as taken, or the
        // file could never keep it.
        return name != ownName && PathTaken(tempFolder + "/" + name);
    };
    for (std::string refused;;) {
        const NewFileName chosen =
            GenerateNewFileName(destination, path.stem().string(), path.extension().string(),
                                TLB_QVR_E_MOVFIL_GENFIL, kFlowExtensions, takenHere);
        const std::string candidate = tempFolder + "/" + chosen.fileName;
        // Without Done the file name is empty and candidate is only the folder. A name offered
        // again after it was refused would make the loop endless, so it ends the search as well.
        if (chosen.status != NewFileName::Done || candidate == refused) {
            log.Write("Rename(In Temporary Folder) operation of %s Failed", file);
            return E_FAIL;
        }
        // "Doc.pdf" keeps its name when the destination has none; if the destination holds one,
        // the file becomes "Doc(2).pdf" here, provided that is free in both folders.
        if (candidate == file) {
            newPath = file;
            break;
        }
        try {
            tessaly::os::moveFileNoReplace(file, candidate);
            newPath = candidate;
            break;
        } catch (const tessaly::os::OsError& e) {
            // Only a name taken between the search and the move is worth another search; any other
            // error would come back with the next name.
            if (e.hresult() != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) {
                log.Write("Rename(In Temporary Folder) operation of %s Failed", file);
                return E_FAIL;
            }
            refused = candidate;
        }
    }
    log.Write("Rename(In Temporary Folder) operation of %s Succeeded", file);
    return S_OK;
}

} // namespace draventh
