/*
 * Connects the program to Casperon and names its data file. GetCasperon is the centre: it reuses
 * the object registered in casperon_ or obtains a new one, from the data file if that exists, and
 * registers it for later calls. While it opens the file, the hooks set by the constructor report
 * to the FTP engine. SaveDocument combines that object with the path from GetDataFilePath, which
 * is worked out once from options.xml and then remembered.
 */
#include "application/quarrine_app.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "application/options_file.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/persist.h"
#include "com/remoting/fromfile.h"
#include "com/taskmem.h"
#include "framework/data_file.h"
#include "framework/folders.h"
#include "tray/headless_ui.h"

namespace quarrine {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// Accepts a server in this process, in another one or on another machine.
constexpr DWORD kServerContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD kRpcServerUnavailable = 1722;

// The failures by which a call shows that Casperon has ended: not worth a log line.
bool CasperonHasEnded(HRESULT hr) {
    // The range runs from facility 1 (RPC) to 4 (ITF). The error "RPC server unavailable" has to
    // be tested separately, because HRESULT_FROM_WIN32 places it in facility 7.
    const unsigned facility = HRESULT_FACILITY(hr);
    return (facility >= FACILITY_RPC && facility <= FACILITY_ITF) ||
           hr == HRESULT_FROM_WIN32(kRpcServerUnavailable);
}

bool FileExists(const std::string& path) {
    // The error code keeps exists() from throwing; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace

// The hooks capture this, which holds because the class cannot be copied. The engine takes the
// logger in its construction, so logger_ must stay declared before server_.
CQuarrineApp::CQuarrineApp()
    : server_(logger_, tessaly::ftp::ServerSettings{}),
      ui_(std::make_unique<HeadlessUi>(logger_)), hooks_{.setInitState =
                                                             [this](QvrFtpInitState state) {
                                                                 // The cast relies on both enumerations using the
                                                                 // same values for the same states.
                                                                 server_.SetInitState(
                                                                     static_cast<tessaly::ftp::FtpInitState>(
                                                                         state));
                                                             },
                                                         .checkPending =
                                                             [this] {
                                                                 // The flag is set first so that the check which
                                                                 // follows sees it.
                                                                 server_.SetCheckPending(true);
                                                                 server_.CheckInitialization();
                                                             }} {}

CQuarrineApp::~CQuarrineApp() = default;

// Works in three steps: test the held object, obtain another if that fails, register what was
// obtained. The mutex is recursive, so a nested call on the same thread does not block itself.
CComPtr<IVarnoCasperon> CQuarrineApp::GetCasperon() {
    // The main thread and client threads (naming a copier) share the held object.
    std::lock_guard lock(casperonLock_);
    CComPtr<IVarnoCasperon> application;
    if (casperon_.GetCookie()) {
        HRESULT hr = casperon_.CopyTo(&application);
        if (SUCCEEDED(hr)) {
            // Getting a pointer from the table does not prove that the object still lives, so a
            // cheap property call tests it.
            CComBSTR version;
            hr = application->get_Version(&version);
        }
        if (FAILED(hr)) {
            // Both the pointer and the registration are dropped: the empty pointer leads into the
            // creation below, and the cleared cookie lets the new object be registered at the end.
            application.Release();
            casperon_.Revoke();
            if (!CasperonHasEnded(hr))
                logger_.Log("CQuarrineApp::GetCasperon() failed to get casperon object, error=0x%lx\n",
                            static_cast<std::uint32_t>(hr));
        }
    }
    if (!application) {
        const std::string file = QVR::DataFilePath();
        if (file.empty()) {
            logger_.Log("CQuarrineApp::GetCasperon() GetApplicationDataPath failed.");
            return nullptr;
        }
        if (FileExists(file)) {
            // The hooks may be empty, as SetCasperonHooks accepts any set, and calling an empty
            // std::function would throw.
            if (hooks_.setInitState)
                hooks_.setInitState(qvrFtpInitializing);
            try {
                application = FromDataFile(file);
            } catch (const ComError& error) {
                // The check is requested after a failure as well as after success, so the engine
                // is not left in the initialising state without one.
                if (hooks_.checkPending)
                    hooks_.checkPending();
                logger_.Log("CQuarrineApp::GetCasperon() failed to create casperon object, error=0x%lx\n",
                            static_cast<std::uint32_t>(error.hr()));
                throw;
            }
            if (hooks_.checkPending)
                hooks_.checkPending();
        } else if (const HRESULT hr =
                       CoCreateInstance(CLSID_VarnoCasperon, nullptr, kServerContext, IID_IVarnoCasperon,
                                        reinterpret_cast<void**>(&application));
                   FAILED(hr)) {
            logger_.Log("CQuarrineApp::GetCasperon() CoCreateInstance failed to create Casperon Object.");
            throw ComError(hr);
        }
    }
    // A held object that passed the test is registered already and skips this.
    if (!casperon_.GetCookie())
        throwIfFailed(casperon_.Attach(application));
    return application;
}

CComPtr<IVarnoCasperon> CQuarrineApp::FromDataFile(const std::string& file) {
    // A copy that can be written to, because CoGetInstanceFromFile takes a non-const path.
    std::u16string path = tessaly::com::toUtf16(file);
    MULTI_QI wanted{&IID_IVarnoCasperon, nullptr, E_NOINTERFACE};
    throwIfFailed(CoGetInstanceFromFile(nullptr, nullptr, nullptr, kServerContext, STGM_READWRITE,
                                        path.data(), 1, &wanted));
    CComPtr<IVarnoCasperon> application;
    // Attach takes over the reference that the call returned without adding another. It comes
    // before the test of wanted.hr so that the pointer is owned by then.
    application.Attach(static_cast<IVarnoCasperon*>(wanted.pItf));
    throwIfFailed(wanted.hr);
    // The object that opening the file gave serves every client: a document it holds already stays.
    CComQIPtr<IPersistFile> persist(application.p);
    LPOLESTR current = nullptr;
    if (persist && FAILED(persist->GetCurFile(&current)) && FileExists(file))
        throwIfFailed(persist->Load(path.c_str(), 0));
    // The caller owns the string from GetCurFile. CoTaskMemFree accepts the null left when no
    // string was returned.
    CoTaskMemFree(current);
    return application;
}

void CQuarrineApp::ConnectToCasperon() {
    try {
        GetCasperon();
    } catch (const ComError&) {
        // the next caller tries again
    }
}

bool CQuarrineApp::SaveDocument() {
    CComPtr<IVarnoCasperon> application;
    try {
        application = GetCasperon();
    } catch (const ComError&) {
        return false;
    }
    const std::string& file = GetDataFilePath();
    // A null object is possible without an exception, namely when GetCasperon finds no data file
    // path.
    if (!application || file.empty())
        return false;
    return SUCCEEDED(application->Save(CComVariant(tessaly::com::toUtf16(file).c_str()), VARIANT_TRUE));
}

std::string CQuarrineApp::GetDataFolderPath() {
    const std::string folder = QVR::GetDataFolder();
    if (folder.empty())
        return {};
    // Making the folder is the test itself. Success means it was absent, so it is removed again
    // and the caller still gets its name.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::rmdir(folder.c_str());
        return folder;
    }
    // errno still belongs to mkdir here, since rmdir runs just in the other branch. A missing
    // parent or a denied permission gives an empty string.
    return errno == EEXIST ? folder : std::string();
}

const std::string& CQuarrineApp::GetDataFilePath() {
    // An empty path is not treated as a result, so a call without a data folder is worked out
    // again next time.
    if (!dataFilePath_.empty())
        return dataFilePath_;
    std::string named;
    try {
        // The options file stays locked until the end of this block and is free again before the
        // path is formed. Opening it can wait for another holder, so the first call may be slow.
        const OptionsFile options = OpenOptionsFile();
        if (const tessaly::xml::Node name = options.root.selectSingleNode("casperonData"))
            named = name.text();
    } catch (const ComError&) {
        // no name from the options file: the rule of the data file decides
    }
    dataFilePath_ = QVR::DataFilePath(named);
    return dataFilePath_;
}

} // namespace quarrine
