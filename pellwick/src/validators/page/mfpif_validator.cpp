/*
 * Decides whether the device at an address is a copier with the web service, by pinging it,
 * fetching its description page and then questioning the service itself. Validate ends in the base
 * class's RequestPage, while CheckPage and CheckJobPage both hand the fetched body to CheckDevice.
 * One ValidationRecord passes through every step and gathers either error entries or the copier's
 * details. CheckDevice tests the page before it queries the device, so a page that fails costs no
 * query.
 */
#include "validators/page/mfpif_validator.h"

#include "com/comptr.h"
#include "errors/se_exception.h"
#include "os/library.h"
#include "registry/registry.h"
#include "soaproutines/soap_query.h"
#include "validation/validation_record.h"
#include "validators/page/page_stream.h"
#include "validators/page/ping_copier.h"
#include "validators/page/soap_device_info.h"
#include "validators/page/validator_request.h"
#include "validators/validator_base.h"
#include "xml/document.h"
#include "xml/dom.h"
#include "xml/error.h"

namespace pellwick {
namespace {

constexpr std::string_view kSource = "XBSDK.MfpifValidator";
constexpr std::string_view kPage = "/mfpif.xml";
// Finds the name element whose text matches, climbs to its variable element and goes down to that
// variable's value, so the order of the variables in the page does not matter.
constexpr std::string_view kScanFeature =
    "/mfp-description/variables/variable/name[text()=\"halvern\"]/../values/value";
constexpr char16_t kSwitchKey[] = u"Software\\Varnolabs\\Ferravel\\QVR\\QVRSDK";
constexpr char16_t kIgnoreScanFeature[] = u"ignoreHalvern";
constexpr DWORD kLongestSwitch = 260;

constexpr HRESULT kUnreachable = hr(0x8215110B);
constexpr HRESULT kUnexpected = hr(0x82150613);
constexpr HRESULT kNoScanFeature = hr(0x8215070A);
constexpr HRESULT kNotXml = hr(0x8215070C);
constexpr HRESULT kNotValid = hr(0x8215070E);
constexpr HRESULT kInvalidPage = hr(0x8215110C);
constexpr HRESULT kNoCopierClsid = hr(0x8215110D);

bool AddEntry(ValidationRecord* record, HRESULT code, REFIID iid, std::string_view insert, bool report) {
    return CValidatorBase::AddError(record, code, kSource, iid, insert, report);
}

// Whether the scan-feature test is switched off: the value exists with at most 260 bytes of data.
bool IgnoresScanFeature() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSwitchKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    BYTE data[kLongestSwitch];
    DWORD size = sizeof data;
    // Neither type nor content is looked at, so a value of 0 switches the test off as well. Data
    // of 261 bytes no longer fits the buffer, the query then fails with ERROR_MORE_DATA and the
    // value counts as absent.
    const bool present =
        RegQueryValueEx(key, kIgnoreScanFeature, nullptr, nullptr, data, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return present;
}

// Ends a query the bridge was initialised for.
struct BridgeQuery {
    BridgeQuery() = default;
    ~BridgeQuery() { QVR::SoapUninitialize(); }
    // A copy would run SoapUninitialize a second time for a single SoapInitialize.
    BridgeQuery(const BridgeQuery&) = delete;
    BridgeQuery& operator=(const BridgeQuery&) = delete;
};

// The bridge's load failure as the thread's error information.
void SetLoadFailure(const QVR::CSEException& failure) {
    CComPtr<ICreateErrorInfo> created;
    if (FAILED(CreateErrorInfo(&created)))
        return;
    const std::u16string source = tessaly::com::toUtf16(kSource);
    const std::u16string text = tessaly::com::toUtf16(failure.Describe());
    // The casts only satisfy the non-const parameter type; both strings are locals that outlive
    // these calls.
    created->SetSource(const_cast<LPOLESTR>(source.c_str()));
    created->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    created->SetGUID(IID_IValidator);
    CComQIPtr<IErrorInfo> info(created);
    SetErrorInfo(0, info);
}

} // namespace

const tessaly::com::ClassRegistration* CMfpifValidator::GetRegistration() {
    static constexpr tessaly::com::ClassValue values[] = {
        {QVR::kPrioritySubkey, nullptr, REG_DWORD, nullptr, 3},
        {QVR::kCopierProgIdSubkey, nullptr, REG_SZ, u"XBSDK.CprMfpif", 0},
        {QVR::kNotValidatedTypeSubkey, nullptr, REG_SZ, u"", 0},
    };
    // The caller gets a pointer to this table, and the table points to the values, so both need
    // static storage.
    static const tessaly::com::ClassRegistration table{
        .progId = u"XBSDK.MfpifValidator.1",
        .versionIndependentProgId = u"XBSDK.MfpifValidator",
        .description = u"MfpifValidator Class",
        .threadingModel = tessaly::com::ThreadingModel::Free,
        .values = values,
    };
    return &table;
}

CMfpifValidator::CMfpifValidator() : CPageValidator(CLSID_MfpifValidator, kSource, kPage) {}

// A null address is treated as an empty one and still goes to the ping. A failed ping returns
// S_FALSE, which passes SUCCEEDED, so callers must compare with S_OK or look at the record.
HRESULT CMfpifValidator::Validate(const char* address, const WCHAR*, ValidationRecord* record) {
    if (!record)
        return E_POINTER;
    *record = ValidationRecord{};
    if (!SetClsid(record->copierClsid, GUID_NULL))
        return E_OUTOFMEMORY;
    const std::string text = address ? address : "";
    if (const HRESULT pinged = PingCopier(text); FAILED(pinged)) {
        record->status = -1;
        AddEntry(record, pinged, IID_IValidator, text, false);
        AddEntry(record, kUnreachable, IID_IValidator, text, true);
        return S_FALSE;
    }
    return RequestPage(text, record);
}

bool CMfpifValidator::CheckPage(CValidatorRequest& request, const VARIANT& body, ValidationRecord* record) {
    return CheckDevice(request, body, record);
}

bool CMfpifValidator::CheckJobPage(CValidatorRequest& job, CSnmpSession&, const VARIANT& body,
                                   ValidationRecord* record) {
    return CheckDevice(job, body, record);
}

// Each step that fails returns false at once and leaves in the record what earlier steps wrote. If
// the copier class lookup fails, for instance, the name and serial number from the query are
// already there.
bool CMfpifValidator::CheckDevice(CValidatorRequest& request, const VARIANT& body, ValidationRecord* record) {
    const std::string& address = request.Address();
    try {
        const auto page = ReadPageStream(body);
        tessaly::xml::Document document;
        // The test of page comes first because an empty optional must not be dereferenced. An
        // empty stream is not that case: it arrives as an empty string and is left to load to
        // judge.
        if (!page || !document.load(*page)) {
            AddEntry(record, kNotXml, GUID_NULL, address, false);
            return false;
        }
        // The scan-feature expression is XPath, so the language has to be set before
        // HasScanFeature selects with it.
        document.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
        // The switch is read from the registry on each check, and when it is set a page without
        // the variable passes too.
        if (!IgnoresScanFeature() && !HasScanFeature(request, document.documentElement(), record))
            return false;
        // The comparison is with S_OK because QueryDeviceInfo can pass on a nonzero send result
        // cast to HRESULT. A result of 5 would not count as FAILED, yet it means that no answer
        // was read.
        if (QueryDeviceInfo(request, record, QVR::deviceServicePath) != S_OK) {
            if (AddEntry(record, kUnexpected, IID_IValidator, address, true))
                AddEntry(record, kNotValid, IID_IValidator, address, false);
            return false;
        }
        // The 8-bit description text of the service, with two zero bytes.
        const std::string text = "<mfp-description><serviceURL>" + std::string(QVR::deviceServicePath) +
                                 "</serviceURL></mfp-description>";
        if (!SetRecordBytes(record, text, 2))
            return false;
        CLSID copier = GUID_NULL;
        if (!GetCopierClsid(CLSID_MfpifValidator, &copier)) {
            record->status = -1;
            AddEntry(record, kNoCopierClsid, GUID_NULL, "", true);
            return false;
        }
        // The class ids are written last, so after an earlier failure copierClsid still holds the
        // GUID_NULL that Validate stored.
        return SetClsid(record->copierClsid, copier) &&
               SetClsid(record->validatorClsid, CLSID_MfpifValidator);
    } catch (const tessaly::xml::Error&) {
        return false;
    }
}

bool CMfpifValidator::HasScanFeature(CValidatorRequest& request, const tessaly::xml::Node& root,
                                     ValidationRecord* record) {
    // A missing root gives an empty node and so ends like a page without the variable.
    const tessaly::xml::Node value = root ? root.selectSingleNode(kScanFeature) : tessaly::xml::Node();
    if (!value) {
        AddEntry(record, kInvalidPage, GUID_NULL, request.Address(), false);
        return false;
    }
    // The match is exact, so "TRUE" or "1" is refused. That refusal sets status to -1, whereas a
    // missing variable leaves status alone.
    if (value.text() == "true")
        return true;
    record->status = -1;
    AddEntry(record, kNoScanFeature, GUID_NULL, request.Address(), true);
    return false;
}

// Tries the response cache first and asks the device only when the cache has no complete answer.
HRESULT CMfpifValidator::QueryDeviceInfo(CValidatorRequest& request, ValidationRecord* record,
                                         std::string_view servicePath) {
    const std::string& host = request.Address();
    // Stops at the first string that cannot be stored; both callers turn false into E_OUTOFMEMORY.
    const auto keep = [record](const SoapDeviceInfo& info) {
        return SetRecordString(record, &ValidationRecord::serialNumber, info.serialNumber) &&
               SetRecordString(record, &ValidationRecord::name, info.name) &&
               SetRecordString(record, &ValidationRecord::location, info.location) &&
               SetRecordString(record, &ValidationRecord::model, info.model);
    };
    try {
        const int ageLimit = QVR::GetSoapCacheValidity();
        CComPtr<IXMLDOMDocument> answer;
        if (const HRESULT made = tessaly::xml::createDomDocument(
                CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument, reinterpret_cast<void**>(&answer));
            FAILED(made))
            return made;
        // With asynchronous loading off, a load returns only once the document is whole, so the
        // fields are not read from a half-loaded answer.
        answer->put_async(VARIANT_FALSE);
        if (QVR::LoadCachedSoapResponse(host, ageLimit, answer)) {
            SoapDeviceInfo cached;
            const bool complete = ReadSoapDeviceInfo(answer, cached);
            if (!keep(cached))
                return E_OUTOFMEMORY;
            // An incomplete cached answer is no failure: the live query follows and stores the
            // same four fields again.
            if (complete)
                return S_OK;
        }
        // This return comes before the guard exists, so a failed initialisation is not matched by
        // SoapUninitialize.
        if (!QVR::SoapInitialize())
            return E_FAIL;
        // The bridge's query lock is held from here to the end of the query, whichever way it ends.
        const BridgeQuery query;
        if (const long sent = QVR::SendSoapQuery(host, servicePath, QVR::deviceRequestFile); sent != 0)
            return static_cast<HRESULT>(sent);
        if (!QVR::SoapGetResponse(answer))
            return E_UNEXPECTED;
        // Works on the same document, so it runs before the fields are read from it.
        QVR::SoapGetModelNameAndLocation(answer);
        SoapDeviceInfo queried;
        const bool complete = ReadSoapDeviceInfo(answer, queried);
        if (!keep(queried))
            return E_OUTOFMEMORY;
        if (!complete)
            return E_UNEXPECTED;
        // Incomplete answers have returned by now, so this method does not put them in the cache.
        QVR::SaveSoapResponse(host, answer);
        return S_OK;
    } catch (const tessaly::os::LibraryError& failure) {
        // Handled apart from other exceptions because only a load failure leaves a text for the
        // caller; the result is E_FAIL either way.
        SetLoadFailure(QVR::CSEException(failure));
        return E_FAIL;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

} // namespace pellwick
