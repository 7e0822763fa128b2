// CSnmpValidatorLgcy, the validator of last resort: a device whose SNMP agent lists "Halvern" among its
// first ten host-resources device descriptions is served by the driver of its CopierProgID, and the record
// is filled from the agent's system and printer values. Asynchronous validations run the synchronous one
// on a worker thread each.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "XBSDKDiscovery.h"
#include "com/comcoclass.h"
#include "com/objectroot.h"
#include "snmp/snmp_session.h"
#include "validation/discovery_classes.h"

namespace pellwick {

class CSnmpValidatorLgcy : public CComObjectRootEx<CComMultiThreadModel>,
                           public CComCoClass<CSnmpValidatorLgcy, &CLSID_SnmpValidatorLgcy>,
                           public IValidator,
                           public IValidatorAsync {
public:
    static const tessaly::com::ClassRegistration* GetRegistration();

    BEGIN_COM_MAP(CSnmpValidatorLgcy)
    COM_INTERFACE_ENTRY(IValidator)
    COM_INTERFACE_ENTRY(IValidatorAsync)
    END_COM_MAP()

    // Reads the driver's CLSID the first time an object is made in the process; E_UNEXPECTED without one.
    HRESULT FinalConstruct();
    // Waits for the worker threads of the object's validations (the one it runs on, if any, is let go).
    void FinalRelease();

    HRESULT Validate(const char* address, const WCHAR* model, ValidationRecord* record) override;
    HRESULT ValidateAsync(const char* address, const WCHAR* model, IValidatorCallback* callback,
                          LONG* cookie) override;
    // Marks the validation of the cookie cancelled; it stops at its next step. Always S_OK.
    HRESULT Cancel(LONG cookie) override;

    // Whether the agent lists "Halvern" (exactly) in hrDeviceDescr.1 to .10: S_OK with searched set when
    // the search ran to its end, found telling the outcome; the SNMP failure otherwise (an agent with fewer
    // entries and no match ends the search with noSuchName).
    static HRESULT HasScanFeature(CSnmpSession& session, bool& searched, bool& found);

private:
    struct Job;
    enum class Answer { Checked, Declined, Cancelled };

    HRESULT Check(const std::string& address, ValidationRecord* record, const Job* job);
    HRESULT CheckWithCancellation(const std::string& address, ValidationRecord* record, const Job* job);
    Answer CheckDevice(const std::string& address, ValidationRecord* record, const Job* job);
    // The MAC address, the two CLSIDs, then model, name, location and serial number; the HRESULT of the
    // serial number, 0x8215070B without a MAC address, or nothing when the job was cancelled on the way.
    std::optional<HRESULT> FillRecord(CSnmpSession& session, const std::string& address,
                                      ValidationRecord* record, const Job* job);
    void Run(const std::shared_ptr<Job>& job);

    CLSID copier_ = GUID_NULL; // the driver of CopierProgID, as the process read it
    std::mutex jobsLock_;
    std::vector<std::shared_ptr<Job>> jobs_;
};

} // namespace pellwick
