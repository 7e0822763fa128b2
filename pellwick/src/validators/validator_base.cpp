/*
 * Supplies the steps validators share: refusing models by a registry pattern, turning an HRESULT
 * into an XML error element, and storing text, bytes and CLSIDs in a ValidationRecord.
 * IsNotValidatedModel joins the first two, reading the description over SNMP and recording why it
 * refused. Errors pass from MakeErrorInfo, which may log them, through FormatErrorInfo to
 * AddErrorInfo, which merges them into the record's text. The setters allocate the new value
 * before giving up the old one, so a failed allocation leaves the record as it was.
 */
#include "validators/validator_base.h"

#include <algorithm>

#include "com/atlrx.h"
#include "com/bstr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "errors/event_log.h"
#include "errors/messages.h"
#include "errors/registered_names.h"
#include "framework/registry_string.h"
#include "snmp/mib_getters.h"
#include "validation/discovery_classes.h"
#include "validation/record_error_infos.h"
#include "xml/document.h"
#include "xml/error.h"

namespace pellwick {
namespace {

// The top bit is clear, so FAILED is false for this code: it informs that a model was excluded and
// is no error.
constexpr HRESULT kModelNotValidated = hr(0x4215070D);
constexpr std::size_t kLongestPattern = 2046;
constexpr std::size_t kLongestProgId = 259;

std::string SubkeyOf(REFCLSID clsid, const char16_t* subkey) {
    return "CLSID\\" + tessaly::com::formatGuid(clsid) + "\\" + tessaly::com::toUtf8(subkey);
}

// An unregistered ProgID gives GUID_NULL, with which the error is still logged.
CLSID ClassOfProgId(std::string_view progId) {
    CLSID clsid = GUID_NULL;
    const std::u16string wide = tessaly::com::toUtf16(progId);
    if (FAILED(CLSIDFromProgID(wide.c_str(), &clsid)))
        clsid = GUID_NULL;
    return clsid;
}

} // namespace

long CValidatorBase::GetNotValidatedType(REFCLSID validator, std::string& pattern) {
    const auto value =
        QVR::ReadRegistryString(HKEY_CLASSES_ROOT, SubkeyOf(validator, QVR::kNotValidatedTypeSubkey), "");
    // At the limits, 2046 is accepted, 2047 counts as no pattern and 2048 is a failure. The
    // pattern argument is written only when 0 is returned.
    if (!value || value->size() > kLongestPattern + 1)
        return E_FAIL;
    if (value->empty() || value->size() == kLongestPattern + 1)
        return 1;
    pattern = *value;
    return 0;
}

// Read the result against the name: true means the validation may go on, false that the reason is
// already in the record.
bool CValidatorBase::IsNotValidatedModel(CSnmpSession& session, REFCLSID validator, REFIID iid,
                                         const std::string& address, ValidationRecord* record) {
    const std::string source = QVR::ClassSourceName(validator);
    std::string description;
    // Done before the pattern is looked up, so a copier that does not give its description is
    // refused even where no pattern is set.
    if (const HRESULT read = GetModel(session, description); FAILED(read)) {
        record->status = -1;
        AddErrorInfo(record, MakeErrorInfo(read, source, iid, address, true));
        return false;
    }
    std::string pattern;
    // A missing, empty or overlong setting is treated alike: nothing is excluded.
    if (GetNotValidatedType(validator, pattern) != 0)
        return true;
    CAtlRegExp expression;
    if (expression.Parse(pattern) != REPARSE_ERROR_OK)
        return true;
    if (!expression.Match(description))
        return true;
    // The insert is the description that matched, not the address, and the record's status is left
    // alone.
    AddErrorInfo(record, MakeErrorInfo(kModelNotValidated, source, iid, description, true));
    return false;
}

std::string CValidatorBase::MakeErrorInfo(HRESULT hr, std::string_view source, REFIID iid,
                                          std::string_view insert, bool report) {
    if (report) {
        // The source text serves twice, as the ProgID looked up for the log and as the source
        // written in the element.
        const CLSID clsid = ClassOfProgId(source);
        if (insert.empty())
            QVR::ReportErrorToEventLogV(hr, clsid, iid);
        else
            QVR::ReportErrorToEventLogV(hr, clsid, iid, std::string(insert));
    }
    return FormatErrorInfo(hr, source, iid, insert);
}

std::string CValidatorBase::FormatErrorInfo(HRESULT hr, std::string_view source, REFIID iid,
                                            std::string_view insert) {
    std::optional<std::string> description;
    if (insert.empty()) {
        description = QVR::GetHResultMessage(hr, {});
    } else {
        const auto inserts = QVR::FormatArgs(std::string(insert));
        description = QVR::GetHResultMessage(hr, inserts);
    }
    // A code without a message still yields an element, with an empty description.
    return QVR::ErrorInfoElement(hr, source, iid, description.value_or(""));
}

bool CValidatorBase::AddErrorInfo(ValidationRecord* record, const std::string& element) {
    try {
        // Adding <B/> to <ErrorInfos><A/></ErrorInfos> gives <ErrorInfos><A/><B/></ErrorInfos>, so
        // reasons stay in the order they were added.
        if (const auto text = QVR::RecordText(*record)) {
            tessaly::xml::Document current;
            if (current.loadXml(*text) && current.documentElement().name() == "ErrorInfos") {
                tessaly::xml::Document added;
                if (!added.loadXml(element))
                    return false;
                current.documentElement().appendChild(added.documentElement());
                // Only the root element is written back, so anything before it, such as an XML
                // declaration, is dropped.
                return QVR::SetRecordText(*record, current.documentElement().xml());
            }
        }
        // No text yet, or one that is no ErrorInfos document (a description a validator kept): a new one.
        return QVR::SetRecordText(*record, "<ErrorInfos>" + element + "</ErrorInfos>");
    } catch (const tessaly::xml::Error&) {
        return false;
    }
}

bool CValidatorBase::AddError(ValidationRecord* record, HRESULT hr, std::string_view source, REFIID iid,
                              std::string_view insert, bool report) {
    return AddErrorInfo(record, MakeErrorInfo(hr, source, iid, insert, report));
}

bool SetRecordString(ValidationRecord* record, BSTR ValidationRecord::*member, std::string_view utf8) {
    const std::u16string wide = tessaly::com::toUtf16(utf8);
    BSTR value = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!value)
        return false;
    // SysFreeString accepts null, so a member not set before needs no test.
    SysFreeString(record->*member);
    record->*member = value;
    return true;
}

bool SetRecordBytes(ValidationRecord* record, std::string_view bytes, std::size_t zeros) {
    // Five bytes with two zeros make a block and a textLength of 7.
    const std::size_t size = bytes.size() + zeros;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!block)
        return false;
    std::copy(bytes.begin(), bytes.end(), block);
    std::fill(block + bytes.size(), block + size, BYTE{0});
    // A length of zero means there is no old text to free. Freeing comes after the copy, so bytes
    // may point into the old text.
    if (record->textLength != 0)
        CoTaskMemFree(record->text);
    record->text = block;
    record->textLength = static_cast<unsigned long>(size);
    return true;
}

bool SetClsid(CLSID*& block, REFCLSID value) {
    // An existing block is reused, so setting a CLSID again, as after the initial GUID_NULL,
    // neither leaks nor moves it.
    if (!block)
        block = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    if (!block)
        return false;
    *block = value;
    return true;
}

bool GetCopierClsid(REFCLSID validator, CLSID* copier) {
    *copier = GUID_NULL;
    const auto progId =
        QVR::ReadRegistryString(HKEY_CLASSES_ROOT, SubkeyOf(validator, QVR::kCopierProgIdSubkey), "");
    if (!progId || progId->size() > kLongestProgId)
        return false;
    const std::u16string wide = tessaly::com::toUtf16(*progId);
    // The null GUID is restored on failure because FinalConstruct of the SNMP validator takes a
    // null value as not read yet.
    if (FAILED(CLSIDFromProgID(wide.c_str(), copier))) {
        *copier = GUID_NULL;
        return false;
    }
    return true;
}

} // namespace pellwick
