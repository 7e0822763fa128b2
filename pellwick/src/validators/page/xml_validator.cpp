/*
 * Decides by the attributes on the root element of the copier's XML page, completed by values read
 * over SNMP. Validate goes from the cheap tests to the page: SNMP session and model check, then
 * ping, then RequestPage, which comes back through CheckPage. A job enters at CheckJobPage and
 * gets its model check there. Both end in ParseCopierXml, which fills the record; a refusal
 * usually leaves its reason there as an entry.
 */
#include "validators/page/xml_validator.h"

#include <cstdlib>

#include "com/comptr.h"
#include "snmp/mib_getters.h"
#include "validation/validation_record.h"
#include "validators/page/page_stream.h"
#include "validators/page/ping_copier.h"
#include "validators/page/validator_request.h"
#include "validators/validator_base.h"
#include "xml/document.h"
#include "xml/error.h"

namespace pellwick {
namespace {

constexpr std::string_view kSource = "XBSDK.XmlValidator";
constexpr std::string_view kPage = "/copier_xml.html";

constexpr HRESULT kUnreachable = hr(0x8215110B);
constexpr HRESULT kNoScanFeature = hr(0x8215070A);
constexpr HRESULT kNoMacAddress = hr(0x8215070B);
constexpr HRESULT kNotXml = hr(0x8215070C);
constexpr HRESULT kInvalidPage = hr(0x8215110C);
constexpr HRESULT kNoCopierClsid = hr(0x8215110D);

// The result of AddError is dropped, so a refusal stands even when its entry could not be stored.
void AddEntry(ValidationRecord* record, HRESULT code, REFIID iid, std::string_view insert, bool report) {
    CValidatorBase::AddError(record, code, kSource, iid, insert, report);
}

} // namespace

// Both tables are static because the caller receives a pointer that has to stay valid after the
// return.
const tessaly::com::ClassRegistration* CXmlValidator::GetRegistration() {
    static constexpr tessaly::com::ClassValue values[] = {
        {QVR::kPrioritySubkey, nullptr, REG_DWORD, nullptr, 2},
        {QVR::kCopierProgIdSubkey, nullptr, REG_SZ, u"XBSDK.Mirelto", 0},
        {QVR::kNotValidatedTypeSubkey, nullptr, REG_SZ, u"", 0},
    };
    static const tessaly::com::ClassRegistration table{
        .progId = u"XBSDK.XmlValidator.1",
        .versionIndependentProgId = u"XBSDK.XmlValidator",
        .description = u"XmlValidator Class",
        .threadingModel = tessaly::com::ThreadingModel::Free,
        .values = values,
    };
    return &table;
}

// The base class keeps string views of the two texts and no copies, so they have to live as long
// as the validator; literals do.
CXmlValidator::CXmlValidator() : CPageValidator(CLSID_XmlValidator, kSource, kPage) {}

// The record is overwritten without freeing what it held, so it must come in owning nothing. Once
// it is set up, refusals found here return S_FALSE with the reason in the record, and not a
// failure code.
HRESULT CXmlValidator::Validate(const char* address, const WCHAR*, ValidationRecord* record) {
    if (!record)
        return E_POINTER;
    *record = ValidationRecord{};
    if (!SetClsid(record->copierClsid, GUID_NULL))
        return E_OUTOFMEMORY;
    const std::string text = address ? address : "";
    {
        CSnmpSession session;
        if (const int started = session.Startup(text); started != 0) {
            AddEntry(record, static_cast<HRESULT>(started), IID_IValidator, text, true);
            return S_FALSE;
        }
        // Validation goes on only when this returns true; on false nothing is added here and the
        // copier is refused.
        if (!CValidatorBase::IsNotValidatedModel(session, CLSID_XmlValidator, IID_IValidator, text, record)) {
            session.Close();
            return S_FALSE;
        }
        session.Close();
    }
    // Two entries are written: the ping's own code first, then the general one for an unreachable
    // copier.
    if (const HRESULT pinged = PingCopier(text); FAILED(pinged)) {
        record->status = -1;
        AddEntry(record, pinged, IID_IValidator, text, true);
        AddEntry(record, kUnreachable, IID_IValidator, text, true);
        return S_FALSE;
    }
    return RequestPage(text, record);
}

bool CXmlValidator::CheckPage(CValidatorRequest& request, const VARIANT& body, ValidationRecord* record) {
    // The model was already checked in Validate, so only the page is left.
    return ParseCopierXml(request, body, record);
}

bool CXmlValidator::CheckJobPage(CValidatorRequest& job, CSnmpSession& session, const VARIANT& body,
                                 ValidationRecord* record) {
    // A job has not passed through Validate, so the model check is made here; when it gives false,
    // the page is not parsed.
    return CValidatorBase::IsNotValidatedModel(session, CLSID_XmlValidator, IID_IValidatorAsync,
                                               job.Address(), record) &&
           ParseCopierXml(job, body, record);
}

// The checks run from the page itself to the network: XML, the halvern attribute, then SNMP for
// the MAC address, and only then are the page's values stored. On false the record may already
// hold some of them, so the result decides and not the filled members.
bool CXmlValidator::ParseCopierXml(CValidatorRequest& request, const VARIANT& body,
                                   ValidationRecord* record) {
    const std::string& address = request.Address();
    try {
        const auto page = ReadPageStream(body);
        tessaly::xml::Document document;
        if (!page || !document.load(*page)) {
            AddEntry(record, kNotXml, GUID_NULL, address, false);
            return false;
        }
        const tessaly::xml::Node root = document.documentElement();
        const auto halvern = root ? root.getAttribute("halvern") : std::nullopt;
        if (!halvern) {
            AddEntry(record, kInvalidPage, GUID_NULL, address, false);
            return false;
        }
        // A missing attribute means a wrong page and leaves status alone; one with another value
        // than open also sets status to -1.
        if (*halvern != "open") {
            record->status = -1;
            AddEntry(record, kNoScanFeature, GUID_NULL, address, true);
            return false;
        }
        CSnmpSession session;
        if (const int started = session.Startup(address); started != 0) {
            AddEntry(record, static_cast<HRESULT>(started), GUID_NULL, address, true);
            return false;
        }
        std::string text;
        if (const HRESULT mac = GetMacAddress(session, text, record); FAILED(mac)) {
            record->status = -1;
            AddEntry(record, mac, GUID_NULL, address, true);
            AddEntry(record, kNoMacAddress, GUID_NULL, address, true);
            return false;
        }
        const auto version = root.getAttribute("halvernver");
        // A missing version, or one that does not start with a number, counts as 0 and sends the
        // location lookup to SNMP; "1.5" gives 1.5 and keeps it on the page.
        const double pageVersion = version ? std::strtod(version->c_str(), nullptr) : 0;
        const auto name = root.getAttribute("name");
        const auto serial = root.getAttribute("sn");
        const auto type = root.getAttribute("type");
        // All three attributes must be present, but type may be empty: the model is then left out
        // below and asked over SNMP at the end.
        if (!name || !serial || !type)
            return false;
        if (!SetRecordString(record, &ValidationRecord::name, *name) ||
            !SetRecordString(record, &ValidationRecord::serialNumber, *serial) ||
            (!type->empty() && !SetRecordString(record, &ValidationRecord::model, *type)) ||
            !SetRecordBytes(record, *page, 3)) // the page, two zero bytes and one that means nothing
            return false;
        CLSID copier = GUID_NULL;
        if (!GetCopierClsid(CLSID_XmlValidator, &copier)) {
            record->status = -1;
            AddEntry(record, kNoCopierClsid, GUID_NULL, "", true);
            return false;
        }
        if (!SetClsid(record->copierClsid, copier) || !SetClsid(record->validatorClsid, CLSID_XmlValidator))
            return false;
        // With a version above 0 only the page's Location counts, and when it is missing SNMP is
        // not asked instead.
        if (pageVersion > 0) {
            if (const auto location = root.getAttribute("Location"))
                SetRecordString(record, &ValidationRecord::location, *location);
        } else if (const HRESULT located = GetLocation(session, text, record); FAILED(located)) {
            // A failed location or model lookup does not refuse the copier: the entry is added and
            // the result is still true, so an accepted record can carry entries.
            AddEntry(record, located, GUID_NULL, address, true);
        }
        if (type->empty()) {
            if (const HRESULT model = GetModel(session, text, record); FAILED(model))
                AddEntry(record, model, GUID_NULL, address, true);
        }
        session.Close();
        return true;
    } catch (const tessaly::xml::Error&) {
        // An XML error ends as a plain refusal here, so it does not escape into the COM caller or
        // the HTTP worker.
        return false;
    }
}

} // namespace pellwick
