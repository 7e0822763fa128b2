// CSnmpDiscoverer: finds the candidate copiers over SNMP, then has each address validated by a validator
// manager of its own, reporting the validated copiers as they are found and, for the synchronous call, as
// arrays. One discovery runs at a time across the processes of one data root.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "XBSDKDiscovery.h"
#include "com/comcoclass.h"
#include "com/objectroot.h"
#include "os/event.h"
#include "os/named_mutex.h"
#include "validation/discovery_classes.h"

namespace pellwick {

class CSnmpDiscoverer : public CComObjectRootEx<CComMultiThreadModel>,
                        public CComCoClass<CSnmpDiscoverer, &CLSID_SnmpDiscoverer>,
                        public ISnmpDiscoverer,
                        public IDiscovererAsync,
                        public IValidatorCallback,
                        public ISupportErrorInfo {
public:
    static const tessaly::com::ClassRegistration* GetRegistration();

    BEGIN_COM_MAP(CSnmpDiscoverer)
    COM_INTERFACE_ENTRY(ISnmpDiscoverer)
    COM_INTERFACE_ENTRY(IDiscovererAsync)
    COM_INTERFACE_ENTRY(IValidatorCallback)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    HRESULT FinalConstruct();
    // Cancels what still runs and waits for the workers; the one it runs on, if any, is let go. No thread
    // is ended from outside.
    void FinalRelease();

    // The validated copiers, in the order their addresses were found; arrays, address blocks and records
    // are the caller's.
    HRESULT Discover(ULONG* count, char*** addresses, DiscoveryResult** results) override;
    // The candidate addresses of the SNMP library's discovery with the configured community, wait and seeds:
    // S_OK when it succeeded, S_FALSE (no addresses) when it failed.
    HRESULT FindIPs(ULONG* count, char*** addresses) override;

    // One discovery at a time per object: the running one's cookie and 0x82150709 while one runs. The
    // callback is reached through its own apartment; after OnCopiersFound the discoverer frees what it
    // passed, and the receiver keeps copies.
    HRESULT DiscoverAsync(IDiscovererCallback* callback, LONG* cookie) override;
    // Stops the discovery after the address being validated and waits for its worker (serving the caller's
    // apartment meanwhile); S_FALSE when none runs. Not for the discovery's own callbacks to call.
    HRESULT Cancel(LONG cookie) override;

    // A validation that reports asynchronously: a valid record is a found copier of the current discovery.
    HRESULT OnValidated(const char* address, ValidationRecord* record, LONG cookie) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    struct Job;
    // The run: throws QVR::CHrStringIDException with the failure's HRESULT.
    void DiscoverCopiers(ULONG* count, char*** addresses, DiscoveryResult** results,
                         IDiscovererCallback* callback, LONG cookie, Job* job);
    void Run(const std::shared_ptr<Job>& job);

    std::mutex lock_; // the current callback, the idle state and the jobs
    CComPtr<IDiscovererCallback> callback_;
    std::optional<tessaly::os::NamedMutex> discovery_;
    tessaly::os::Event idle_{tessaly::os::Event::Reset::Manual, true};
    std::vector<std::shared_ptr<Job>> jobs_;
    LONG lastCookie_ = 0;
};

} // namespace pellwick
