/*
 * Turns the copier's httpProfile node into the parts of an HTTP form post. The opcode and the
 * pass, save or delete, choose a section through WebServiceSection. The builder takes the url and
 * the action from that section and creates a generator on the same node, which writes the body
 * from the section's param-name fields. The token table links those fields to the functions that
 * give their values, so it must be filled before Generate runs. An opcode without a section gives
 * a null url and no body.
 */
#include "forms/web_service_form.h"

#include "com/comerror.h"
#include "os/code_page.h"

namespace ondrisk {

using tessaly::com::throwIfFailed;

namespace {

// The text of the section's child, null when either is missing.
CComBSTR SectionText(IXMLDOMNode* httpProfile, std::string_view section, std::string_view child) {
    if (!httpProfile || section.empty())
        return {};
    CComPtr<IXMLDOMNode> found;
    throwIfFailed(httpProfile->selectSingleNode(
        CComBSTR(std::string_view(std::string(section) + "/" + std::string(child))), &found));
    CComBSTR text;
    if (found)
        throwIfFailed(found->get_text(&text));
    return text;
}

} // namespace

std::string PercentEncodeUtf8(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        // The cast keeps bytes above 0x7F positive where char is signed; without it the shift
        // below could index before the table. The bytes C3 A9 become "%C3%A9", and a space becomes
        // "%20", not "+".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string_view WebServiceSection(LONG operation, bool deleteMode, bool forMethod) {
    if (deleteMode) {
        if (operation == 0 || operation == 2 || operation == 3)
            return "profile-del";
        // In a delete pass opcode 1 has a method but no url and no body, since those are asked for
        // with forMethod false.
        return operation == 1 && forMethod ? "profile-add" : "";
    }
    switch (operation) {
    case 1:
        return "profile-add";
    case 2:
        return "profile-update";
    case 3:
        return "profile-del";
    default:
        return "";
    }
}

CWebServiceRequestGen::CWebServiceRequestGen(IXMLDOMNode* httpProfile, IXMLDOMNode* profile,
                                             IXMLDOMDocument* applicationDocument)
    : CHTTPRequestGen(httpProfile, profile, applicationDocument), httpProfile_(httpProfile) {}

// Each token is the element name looked for under param-name; the name sent to the copier is that
// element's text. Both buttons share one value function.
void CWebServiceRequestGen::InitTokenTable() {
    tokens_[0] = {"profile-name", &CHTTPRequestGen::GetProfileName};
    tokens_[1] = {"profile-sort", &CHTTPRequestGen::GetProfileSort};
    tokens_[2] = {"profile-path", &CHTTPRequestGen::GetProfilePath};
    tokens_[3] = {"host-ip", &CHTTPRequestGen::GetHostIP};
    tokens_[4] = {"host-port", &CHTTPRequestGen::GetHostPort};
    tokens_[5] = {"ftp-username", &CHTTPRequestGen::GetFtpUser};
    tokens_[6] = {"ftp-password", &CHTTPRequestGen::GetFtpPassword};
    tokens_[7] = {"BUTTONDEL", &CHTTPRequestGen::GetButtonValue};
    tokens_[8] = {"BUTTONADD", &CHTTPRequestGen::GetButtonValue};
}

std::optional<QVR::FormBody> CWebServiceRequestGen::Generate(LONG operation, bool deleteMode) {
    const std::string_view section = WebServiceSection(operation, deleteMode, false);
    if (section.empty())
        return std::nullopt;
    QVR::FormBody result;
    std::string body;
    CComPtr<IXMLDOMNode> fields;
    throwIfFailed(httpProfile_->selectSingleNode(
        CComBSTR(std::string_view(std::string(section) + "/param-name")), &fields));
    CComPtr<IXMLDOMNodeList> children;
    if (fields)
        throwIfFailed(fields->get_childNodes(&children));
    for (CComPtr<IXMLDOMNode> field; children && children->nextNode(&field) == S_OK && field;
         field.Release()) {
        DOMNodeType type = NODE_INVALID;
        throwIfFailed(field->get_nodeType(&type));
        // Whitespace and comments between the elements are child nodes too and are no fields.
        if (type != NODE_ELEMENT)
            continue;
        CComBSTR token, name;
        throwIfFailed(field->get_nodeName(&token));
        const ValueFunction function = FindToken(token.utf8());
        // A field with a token outside the table is left out of the form.
        if (!function)
            continue;
        throwIfFailed(field->get_text(&name));
        const std::string value = FieldValue(function, name.utf8(), result);
        // Tests the body rather than a field index, so skipped fields leave no stray separator.
        if (!body.empty())
            body += '&';
        // The value goes through UTF-16 to UTF-8 before it is encoded, while the name is written
        // as the copier gave it. A field named "user" with the value "a b" gives "user=a%20b".
        body += name.utf8() + "=" + PercentEncodeUtf8(tessaly::os::utf16ToUtf8(tessaly::os::toUtf16(value)));
    }
    // This sends the section's submit text under the name action; the section's own action child
    // is the HTTP method and is read in GetMethod.
    body += "&action=" + SectionText(httpProfile_, section, "submit").utf8();
    result.text = tessaly::os::utf8ToUtf16(body);
    return result;
}

CComBSTR CWebServiceRequestGen::GetMethod(LONG operation, bool deleteMode) {
    try {
        CComBSTR action = SectionText(httpProfile_, WebServiceSection(operation, deleteMode, true), "action");
        // A missing action stays null, and a COM error below gives null as well, so callers see
        // both alike. "post" becomes "POST".
        if (action)
            action.ToUpper();
        return action;
    } catch (const tessaly::com::ComError&) {
        return {};
    }
}

CWebServiceMsgBldr::CWebServiceMsgBldr(IXMLDOMNode* httpProfile, std::u16string_view baseUrl,
                                       std::u16string_view user, std::u16string_view password)
    : CMFPMsgBldrHttp(httpProfile, baseUrl, user, password), httpProfile_(httpProfile) {}

CComBSTR CWebServiceMsgBldr::GetFormUrl(LONG operation, bool deleteMode) {
    const CComBSTR url = SectionText(httpProfile_, WebServiceSection(operation, deleteMode, false), "url");
    // The base URL handed to the builder already ends in "/", so "/forms/add" is given as
    // "forms/add".
    if (url.view().starts_with(u'/'))
        return CComBSTR(url.view().substr(1));
    return url;
}

CComBSTR CWebServiceMsgBldr::GetFormAction(LONG operation, bool deleteMode) {
    return SectionText(httpProfile_, WebServiceSection(operation, deleteMode, true), "action");
}

std::unique_ptr<QVR::CHTTPRequestGen>
CWebServiceMsgBldr::CreateGenerator(IXMLDOMNode* profile, IXMLDOMDocument* applicationDocument) {
    // The generator keeps a plain pointer to the node, which the builder's own reference holds
    // alive, so it must not outlive this builder.
    return std::make_unique<CWebServiceRequestGen>(httpProfile_, profile, applicationDocument);
}

} // namespace ondrisk
