// CVarnoXBQuarrine: the FTP server object (XBSDK.VarnoXBQuarrine), the one object of the process. Through it
// the FTP receive service of Casperon pushes the server's properties, accounts and filters, starts and stops
// it, and hears its events; a second start of the program asks the running instance for its requests. It
// works on the process's engine and tray window and keeps only the two properties the engine has no place
// for. It is registered weakly in the running object table while it lives, counts the strong connections
// of other processes, and is one of the engine's event sinks: each report becomes an event of
// _IVarnoQuarrineEvents, fired to sinks held in the global interface table from the thread of the report.
#pragma once

#include <mutex>
#include <string>

#include "QuarrineInternal.h"
#include "XBSDKLib.h"
#include "com/comcoclass.h"
#include "com/comptr.h"
#include "com/externalconnection.h"
#include "com/objectroot.h"
#include "framework/git_connection_point.h"
#include "ftp/event_sink.h"
#include "os/window_message.h"

namespace quarrine {

class CQuarrineApp;

class CVarnoXBQuarrine : public CComObjectRootEx<CComSingleThreadModel>,
                         public IVarnoQuarrine,
                         public IVarnoQuarrineInstance,
                         public IExternalConnection,
                         public IConnectionPointContainerImpl<CVarnoXBQuarrine>,
                         public QVR::IConnectionPointGITImpl<CVarnoXBQuarrine, &DIID__IVarnoQuarrineEvents>,
                         public tessaly::ftp::IFTPServerEventSink {
public:
    BEGIN_COM_MAP(CVarnoXBQuarrine)
    COM_INTERFACE_ENTRY(IVarnoQuarrine)
    COM_INTERFACE_ENTRY(IVarnoQuarrineInstance)
    COM_INTERFACE_ENTRY(IExternalConnection)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CVarnoXBQuarrine)
    CONNECTION_POINT_ENTRY(DIID__IVarnoQuarrineEvents)
    END_CONNECTION_POINT_MAP()

    // The object of the process, on its main thread: an event sink of the engine, with a hidden window of
    // its own and registered weakly in the running object table. The construction fails with the failure
    // of either.
    static HRESULT Create(CQuarrineApp& app, CComPtr<IVarnoQuarrine>& object);
    ~CVarnoXBQuarrine();
    // Leaves the engine, the running object table and the program for good; the methods must not be called
    // any more.
    void Close();

    // IVarnoQuarrine
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Status(QvrServiceStatus* status) override;
    HRESULT SetProps(LONG count, tagFTPPROPERTY* properties) override;
    HRESULT GetAllProps(LONG* count, tagFTPPROPERTY** properties) override;
    HRESULT GetProps(LONG count, tagFTPPROPERTY* properties) override;
    HRESULT IsInitialized(QvrFtpInitState* state) override;
    HRESULT IsOveridable(LONG* value) override;
    HRESULT AddUsers(UINT count, tagFTPUSER* users) override;
    HRESULT RemoveUsers(UINT count, tagFTPUSER* users) override;
    HRESULT GetUsers(UINT* count, tagFTPUSER** users) override;
    HRESULT AddFTPFilters(tagFTPFILTER* filter) override;
    HRESULT RemoveFTPFilters(tagFTPFILTER* filter) override;
    HRESULT GetFTPFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, tagFTPFILTER* filter) override;
    HRESULT SetFilterSecurityMode(QvrFtpFilterType type, QvrFtpSecurityMode mode) override;
    HRESULT GetFilterSecurityMode(QvrFtpFilterType type, QvrFtpSecurityMode* mode) override;
    HRESULT StartPeriodicProfileUpdate(BSTR interval) override;
    HRESULT UpdateProfileNow() override;

    // IVarnoQuarrineInstance: each request is posted to the tray window and carried out from its loop.
    HRESULT ExitServer() override;
    HRESULT ShowAbout() override;
    HRESULT ShowScanNotifier() override;
    HRESULT ExecMenuItem(LONG commandId) override;

    // IExternalConnection: strong connections of other processes (the tray's lock among them). A new one is
    // activity for the shutdown monitor; when the last one goes and closes, the object is disconnected and
    // the main window asked to go, which starts the shutdown.
    DWORD AddConnection(DWORD extconn, DWORD reserved) override;
    DWORD ReleaseConnection(DWORD extconn, DWORD reserved, BOOL lastReleaseCloses) override;

    // The engine's reports, on the thread where they happen, each with COM for the call.
    void OnFTPStart() override;
    void OnFTPStop() override;
    void OnFTPUserConnected(int threadId, const std::string& address, const std::string& user) override;
    void OnFTPUserDisconnected(int threadId, const std::string& user) override;
    void OnFTPBeginDataTransfer(const std::string& address, int direction, bool binary,
                                const std::string& localPath) override;
    void OnFTPDataTransferComplete(const std::string& address, std::uint64_t bytes) override;
    void OnFTPError(const std::string& text, HRESULT code) override;

    // The copier's display name for a client address: its alias, else its name, else its DNS name, with
    // " (location)" when it has one; the address when no copier of the scanners' collection has it.
    std::string GetCopierName(const std::string& address);
    // One property's value of a copier.
    HRESULT GetCopierProperty(IVarnoXBCopier* copier, const std::u16string& name, VARIANT* value);

private:
    // Leaves the engine, the running object table and the program.
    void Detach();
    // The properties of the property table (server/quarrine_properties.cpp).
    HRESULT SetProperty(tagFTPPROPERTY& property);
    HRESULT GetProperty(tagFTPPROPERTY& property);
    // The five records of GetAllProps; std::bad_alloc is thrown.
    HRESULT AllProperties(LONG& count, tagFTPPROPERTY*& properties);
    // The accounts of GetUsers; std::bad_alloc is thrown.
    HRESULT Accounts(UINT& count, tagFTPUSER*& users);
    // Every call is a message of the main thread: the idle work follows it.
    void AfterCall();
    void Post(UINT message, WPARAM wParam = 0);

    CQuarrineApp* app_ = nullptr;
    HWND window_ = nullptr;
    DWORD activeCookie_ = 0;
    DWORD strongConnections_ = 0;
    // The properties without a place in the engine.
    std::mutex propertyLock_;
    std::string prevHostIp_;
    bool autoProfileUpdate_ = true;
};

} // namespace quarrine
