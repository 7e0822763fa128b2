/*
 * Moves or copies one file into the destination folder under a name that is still free. Execute
 * takes a named lock chosen by the file's name, then lets PlaceUnderFreeName try destinations
 * through DoMoveFile, whose result tells a taken name from a failed move. newFilePath_ changes
 * only when the file was placed, while lastAttempted_ also records the destination of a failed
 * placement.
 */
#include "steps/move_to_folder.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

#include "XBSDKLib.h"
#include "com/bstr.h"
#include "execution/named_lock.h"
#include "framework/folders.h"
#include "framework/locale.h"
#include "log/flow_events.h"
#include "log/flow_logger.h"
#include "os/error.h"
#include "os/event_log.h"
#include "os/files.h"
#include "steps/folder_diagnosis.h"
#include "steps/step_values.h"

namespace draventh {
namespace {

namespace fs = std::filesystem;

constexpr char kProcessedMutex[] = "GenNewFileNameForProcessed";
constexpr char kOriginalMutex[] = "GenNewFileNameForOriginal";
constexpr UINT kModuleNameString = 100;

std::string FolderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

// The size of the file in megabytes of 1,000,000 bytes, as "%5.2f"; 0 when it cannot be had.
std::string SizeText(const std::string& file) {
    struct stat st {};
    const double megabytes = ::stat(file.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
    char text[32];
    // The width of 5 pads with blanks: 2,500,000 bytes give " 2.50".
    std::snprintf(text, sizeof text, "%5.2f", megabytes);
    return text;
}

} // namespace

HRESULT CQVRMoveToFolder::ShowDialog(LONG) {
    return E_NOTIMPL;
}

HRESULT CQVRMoveToFolder::SetOption(std::u16string_view name, const VARIANT& value) {
    if (name == u"TargetPath" && value.vt == VT_BSTR) {
        m_QVRMoveFolderDlg.SetDestinationDirectory(std::u16string(tessaly::com::view(value.bstrVal)));
        return S_OK;
    }
    if (name == u"KeepCopy" && value.vt == VT_BOOL) {
        keepCopy_ = value.boolVal;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CQVRMoveToFolder::GetOption(std::u16string_view name, VARIANT* value) {
    if (!value)
        return E_POINTER;
    if (name == u"TargetPath")
        return TextValue(m_QVRMoveFolderDlg.GetDestinationDirectory(), value);
    if (name == u"NewFilePath")
        return TextValue(tessaly::com::toUtf16(newFilePath_), value);
    return E_INVALIDARG;
}

std::string CQVRMoveToFolder::DestinationFolder() const {
    const std::u16string& directory = m_QVRMoveFolderDlg.GetDestinationDirectory();
    return directory.empty() ? QVR::GetFtpRootFolder() : tessaly::com::toUtf8(directory);
}

HRESULT CQVRMoveToFolder::Execute(const std::string& file, const std::string&) {
    CQVRFlowLogger& log = FlowLog();
    // Without an open log nothing is moved, and newFilePath_ keeps its earlier value.
    if (!log.OpenInDataFolder())
        return S_FALSE;
    log.Write("CQVRMoveToFolder::Execute for %s is started ", file);
    if (file.empty())
        return E_INVALIDARG;
    const std::string name = fs::path(file).filename().string();
    // The test is case-sensitive and looks anywhere in the name, so "scan_Compressed.tif" takes
    // the processed lock. Files under different locks do not wait for each other; if both aim at
    // one name, the no-replace move answers Taken for the later one.
    const char* mutexName = name.find("Compressed") != std::string::npos ? kProcessedMutex : kOriginalMutex;
    const std::string folder = DestinationFolder();
    if (folder.empty())
        return S_FALSE;
    log.Write("m_QVRMoveFolderDlg.GetDestinationDirectory is Finished successfully");
    CNamedLock lock(mutexName);
    if (!lock.held())
        return E_FAIL;
    const Placement placement =
        PlaceUnderFreeName(folder, name, TLB_QVR_E_MOVFIL_GENFIL_ERR, [&](const std::string& destination) {
            // For the folder "/out" and "scan.tif" the plain destination is "/out/scan.tif"; a
            // different one means that a new name was generated.
            if (destination != (folder.ends_with('/') ? folder : folder + "/") + name)
                log.Write("GenerateNewFileName is Finished successfully");
            return DoMoveFile(file, destination);
        });
    lastAttempted_ = placement.destination;
    // The path is recorded before the release, so the caller can learn where the file went even
    // when the release fails and the result is S_FALSE.
    if (placement.placed)
        newFilePath_ = placement.destination;
    // A move that failed is a failure whatever the release does; the release's failure is logged on its own.
    if (!lock.Release())
        return placement.placed ? S_FALSE : E_FAIL;
    if (!placement.placed)
        return E_FAIL;
    log.Write("CQVRMoveToFolder::Execute of %s is Finished successfully", file);
    return S_OK;
}

Placed CQVRMoveToFolder::DoMoveFile(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty())
        return Placed::No;
    const std::string folder = FolderOf(to);
    // mkdir makes just the last level of the path and usually finds it there, hence the pass for
    // EEXIST. Another error is only logged, and the move below is still tried and decides the
    // result.
    if (!PathTaken(to) && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        FlowLog().Write("Create Directory is Failed in DoMoveFile");
    // The size is read before the move, while the file is still at its old path; the failure event
    // uses it.
    const std::string size = SizeText(from);
    try {
        // Only VARIANT_TRUE (-1) keeps the original; another stored value, even 1, moves the file.
        if (keepCopy_ == VARIANT_TRUE)
            tessaly::os::copyFileNoReplace(from, to);
        else
            tessaly::os::moveFileNoReplace(from, to);
        return Placed::Yes;
    } catch (const tessaly::os::OsError& e) {
        // An occupied destination is an expected answer, kept apart from a failure so that it
        // causes neither a log entry nor an event.
        if (e.hresult() == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
            return Placed::Taken;
        FlowLog().Write("SHFileOperation(inside MoveToFolder) is Failed");
    }
    // CheckDestinationFolder reports a faulty folder itself and returns 0, so the general move
    // event is left for failures that the folder does not explain.
    if (CheckDestinationFolder(folder) == 1) {
        const std::string module(QVR::ModuleLocale().Resources().string(kModuleNameString).value_or(""));
        WriteFlowEvent(EVENTLOG_ERROR_TYPE, TLB_QVR_E_MOVE_FAIL, {module, from, to, size});
    }
    return Placed::No;
}

} // namespace draventh
