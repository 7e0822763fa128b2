/*
 * Builds the form body that asks the copier to add, update or delete a profile. The copier
 * description lists the fields of each operation; an element's node name is a token that selects a
 * value function, and its name attribute is the field name to post. Each value is read from the
 * profile, or for the password from the application document, then converted to the description's
 * code page and escaped. The token table has to be filled before a body is generated.
 */
#include "messaging/http_request_gen.h"

#include <algorithm>

#include "XBSDKLib.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "form/form_entry.h"
#include "form/transfer_account.h"
#include "framework/attributes.h"
#include "framework/stored_text.h"
#include "messaging/charset.h"
#include "messaging/operation_keywords.h"
#include "messaging/url_encode.h"
#include "os/code_page.h"
#include "os/data_protection.h"
#include "os/error.h"

namespace QVR {
namespace {

std::string fieldNameOf(IXMLDOMNode* field) {
    return detail::RequiredAttribute(field, u"@name").utf8();
}

std::string tokenOf(IXMLDOMNode* field) {
    CComBSTR name;
    tessaly::com::throwIfFailed(field->get_nodeName(&name));
    return name.utf8();
}

// Searching resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

CHTTPRequestGen::CHTTPRequestGen(IXMLDOMNode* copierDescription, IXMLDOMNode* profile,
                                 IXMLDOMDocument* applicationDocument)
    : description_(copierDescription), profile_(profile), applicationDocument_(applicationDocument) {}

// Has to run before Generate, which reaches the value functions through this table alone. Both
// button tokens share one function.
void CHTTPRequestGen::InitTokenTable() {
    tokens_[0] = {"PROFILENAME", &CHTTPRequestGen::GetProfileName};
    tokens_[1] = {"PROFILESORT", &CHTTPRequestGen::GetProfileSort};
    tokens_[2] = {"PROFILEPATH", &CHTTPRequestGen::GetProfilePath};
    tokens_[3] = {"HOSTIP", &CHTTPRequestGen::GetHostIP};
    tokens_[4] = {"HOSTPORT", &CHTTPRequestGen::GetHostPort};
    tokens_[5] = {"ftp:USER", &CHTTPRequestGen::GetFtpUser};
    tokens_[6] = {"ftp:PASSWORD", &CHTTPRequestGen::GetFtpPassword};
    tokens_[7] = {"BUTTONDEL", &CHTTPRequestGen::GetButtonValue};
    tokens_[8] = {"BUTTONADD", &CHTTPRequestGen::GetButtonValue};
}

UINT CHTTPRequestGen::GetCodePage() {
    return CodePageOfDescription(description_);
}

// Tokens are compared exactly, case and prefix included: "ftp:USER" matches, "FTP:USER" does not.
// Slots without a function are passed over.
CHTTPRequestGen::ValueFunction CHTTPRequestGen::FindToken(std::string_view token) const {
    const auto slot =
        std::ranges::find_if(tokens_, [&](const TokenSlot& s) { return s.function && s.token == token; });
    return slot == tokens_.end() ? nullptr : slot->function;
}

// An operation without a form in this mode gives no body, and that is settled before the
// description is needed. In delete mode an UPDATE (2) takes its fields from the DELETE entry.
std::optional<FormBody> CHTTPRequestGen::Generate(LONG operation, bool deleteMode) {
    const std::string_view entry = FormOperationName(operation, deleteMode);
    if (entry.empty())
        return std::nullopt;
    if (!description_)
        throw tessaly::com::ComError(E_POINTER, "no copier description");
    CComPtr<IXMLDOMNodeList> fields;
    tessaly::com::throwIfFailed(
        description_->selectNodes(CComBSTR("//COPIER/HTTPPROFILE/" + std::string(entry) + "/*"), &fields));
    const UINT codePage = GetCodePage();
    FormBody result;
    std::string body;
    LONG count = 0;
    tessaly::com::throwIfFailed(fields->get_length(&count));
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> field;
        tessaly::com::throwIfFailed(fields->get_item(i, &field));
        // Read before the token is looked up, so even an element with an unknown token must have a
        // name attribute; without one the whole body fails.
        const std::string name = fieldNameOf(field);
        const ValueFunction function = FindToken(tokenOf(field));
        if (!function)
            continue;
        const std::string value = FieldValue(function, name, result);
        // Conversion comes before escaping, because the escapes must stand for the bytes of the
        // copier's code page. A value that does not fit stops the body instead of being cut short.
        const auto converted = ConvertAnsiToCodePage(value, codePage);
        if (!converted)
            throw FormValueError(HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
                                 "The value of the form field \"" + name +
                                     "\" cannot be written in the copier's code page " +
                                     std::to_string(codePage) + " within 2047 bytes.");
        // Tests the body and not the index, since skipped elements would otherwise leave a leading
        // "&".
        if (!body.empty())
            body += '&';
        // Only the value is escaped; the field name goes out as the description spells it.
        body += name + "=" + UrlEncodeString(*converted);
    }
    // Covers the whole body, so a plus in a field name is escaped too; a form reader would take it
    // for a blank.
    replaceAll(body, "+", "%2B");
    result.text = tessaly::os::toUtf16(body, CP_ACP);
    return result;
}

std::string CHTTPRequestGen::FieldValue(ValueFunction function, const std::string& fieldName,
                                        FormBody& body) {
    std::string value;
    try {
        value = (this->*function)();
    } catch (const FormValueError& e) {
        // The value functions word their errors as the end of a sentence, so new ones must do the
        // same: the field "pw" gives: The form field "pw" names the account ...
        throw FormValueError(e.hr(), "The form field \"" + fieldName + "\" " + e.what());
    }
    // Once set, the flag stays set for later fields. An empty password does not set it.
    body.carriesSecret =
        body.carriesSecret || (function == &CHTTPRequestGen::GetFtpPassword && !value.empty());
    return value;
}

CComBSTR CHTTPRequestGen::GetMethod(LONG operation, bool deleteMode) {
    CComBSTR action = detail::FormEntryAttribute(description_, operation, deleteMode, "action");
    if (!action)
        return action;
    // A description that says "post" yields "POST"; a missing action stays null.
    action.ToUpper();
    return action;
}

std::string CHTTPRequestGen::StoredPropertyText(std::string_view name) const {
    // The path keeps the blank before the predicate; the name is one of the generator's own.
    return detail::SelectedText(profile_,
                                CComBSTR("properties/property [@name='" + std::string(name) + "']/value"))
        .utf8();
}

// The name is an attribute of the profile itself and is not decoded, unlike the property values
// below.
std::string CHTTPRequestGen::GetProfileName() {
    return detail::SelectedText(profile_, CComBSTR(u"@name")).utf8();
}

std::string CHTTPRequestGen::GetProfileSort() {
    return DecodeStoredText(StoredPropertyText("initial"));
}

std::string CHTTPRequestGen::GetProfilePath() {
    return DecodeStoredText(StoredPropertyText("directory"));
}

std::string CHTTPRequestGen::GetHostIP() {
    return DecodeStoredText(StoredPropertyText("host"));
}

std::string CHTTPRequestGen::GetHostPort() {
    return DecodeStoredText(StoredPropertyText("port"));
}

std::string CHTTPRequestGen::GetFtpUser() {
    return DecodeStoredText(StoredPropertyText("transfer_service_user"));
}

std::string CHTTPRequestGen::GetTransferService() {
    return DecodeStoredText(StoredPropertyText("transfer_service"));
}

std::string CHTTPRequestGen::GetFtpPassword() {
    // Account names are compared in their one stored form, which the profile's property holds as well.
    const std::string storedUser = StoredPropertyText("transfer_service_user");
    // A profile without an account posts an empty password and needs no look-up in the application
    // document.
    if (storedUser.empty())
        return {};
    const std::string service = GetTransferService();
    const std::string user = DecodeStoredText(storedUser);
    CComPtr<IXMLDOMNode> account;
    try {
        account = detail::FindTransferAccount(applicationDocument_, service, storedUser);
    } catch (const tessaly::com::ComError& e) {
        throw FormValueError(e.hr(), "cannot read the accounts of the transfer service \"" + service + "\".");
    }
    // An unknown account is an error and not an empty password, so the copier is never sent a
    // log-in that lacks its password unnoticed.
    if (!account)
        throw FormValueError(static_cast<HRESULT>(TLB_QVR_E_NOTFOUND_USER),
                             "names the account \"" + user + "\", which the transfer service \"" + service +
                                 "\" does not have.");
    try {
        // The order is fixed: the attribute's stored form is decoded first, and the result is what
        // the data protection can open.
        return tessaly::os::unprotectSecret(DecodeStoredText(GetAttributeValue(account, "password")));
    } catch (const tessaly::os::OsError& e) {
        throw FormValueError(e.hresult(), "cannot read the password of the account \"" + user + "\".");
    }
}

std::string CHTTPRequestGen::GetButtonValue() {
    return "Yes";
}

} // namespace QVR
