// The host identity in the service element: refreshed from the PC after a load, and committed into the
// previous values of the copy that is saved.
#include "com/comerror.h"
#include "document/document_nodes.h"
#include "service/host_identity.h"
#include "service/varno_xb_service.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// WhenDifferent is for values this PC dictates, so a stored value that differs is overwritten.
// WhenEmpty is for values the element may rightly hold already, so only a blank one is filled.
enum class Refresh { WhenDifferent, WhenEmpty };

// The result is null when nothing matches: selectSingleNode answers that with a success code, so
// throwIfFailed lets it pass and callers must test the pointer.
CComPtr<IXMLDOMNode> Select(IXMLDOMNode* node, const std::string& path) {
    CComPtr<IXMLDOMNode> found;
    throwIfFailed(node->selectSingleNode(CComBSTR(path), &found));
    return found;
}

// The name is quoted as an XPath literal, so a quote mark inside it cannot end the expression
// early.
std::string PropertyPath(std::string_view name) {
    return "property[@name=" + tessaly::xml::quoteXPathLiteral(name) + "]";
}

// Null both when the property is missing and when it has no value element.
CComPtr<IXMLDOMNode> ValueOf(IXMLDOMNode* properties, std::string_view name) {
    return Select(properties, PropertyPath(name) + "/value");
}

std::string TextOf(IXMLDOMNode* node) {
    CComBSTR text;
    throwIfFailed(node->get_text(&text));
    return text.utf8();
}

// The property's value becomes text: the property (as described) or its value element is appended when
// missing, else the value is written as refresh says.
void RefreshProperty(IXMLDOMDocument* document, IXMLDOMNode* properties, PropertyElement described,
                     Refresh refresh) {
    const auto property = Select(properties, PropertyPath(described.name));
    if (!property) {
        AppendProperty(document, properties, described);
        return;
    }
    const auto value = Select(property, "value");
    if (!value) {
        AppendTextElement(document, property, "value", described.value);
        return;
    }
    const std::string current = TextOf(value);
    if (refresh == Refresh::WhenDifferent ? current != described.value : current.empty())
        throwIfFailed(value->put_text(CComBSTR(described.value)));
}

// Writes text into the property's value when it has one.
void WriteValue(IXMLDOMNode* properties, std::string_view name, const std::string& text) {
    // A missing property is passed over without an error and none is appended, unlike in
    // RefreshProperty.
    if (const auto value = ValueOf(properties, name))
        throwIfFailed(value->put_text(CComBSTR(text)));
}

} // namespace

// Goes through the identity properties one by one and appends those that an older element lacks,
// except hostdomainname, which is only written where it exists. skipChildren turns TRUE only after
// the last step; without a properties element, or after a failure, it stays FALSE.
HRESULT CVarnoXBService::UpdateHostAddress(BOOL* skipChildren) {
    *skipChildren = FALSE;
    try {
        const auto element = Element();
        const auto properties = Select(element, "properties");
        if (!properties)
            return S_OK;
        const auto document = OwnerDocument(element);

        // Without a current address the last committed one stands in. If that is empty too, hostip
        // keeps what it has.
        std::string address = GetHostIP();
        if (address.empty())
            if (const auto previous = ValueOf(properties, "prevhostip"))
                address = TextOf(previous);
        if (!address.empty())
            RefreshProperty(
                document, properties,
                {"hostip", "STRING", "READONLY", "true", "true", "true", "false", address, "1.1.1.1"},
                Refresh::WhenDifferent);
        if (const std::string name = GetHostName(); !name.empty())
            RefreshProperty(document, properties,
                            {"hostname", "STRING", "READONLY", "true", "false", "false", "false", name, ""},
                            Refresh::WhenDifferent);
        // Filled only when blank, so a stored "true" or "false" outlives a later change of the
        // adapter's DHCP setting.
        RefreshProperty(document, properties,
                        {"staticIP", "BOOLEAN", "READONLY", "true", "false", "false", "false",
                         IsStaticIP() ? "true" : "false", ""},
                        Refresh::WhenEmpty);
        // An appended port is kept in the saved file, so the user's port survives the next load.
        RefreshProperty(document, properties,
                        {"port", "INTEGER", "READWRITE", "true", "true", "true", "true", "4687", "4687"},
                        Refresh::WhenEmpty);
        // The same fallback as for the address, but the result is written even when it is empty,
        // so a failed look-up with no previous name clears hostdomainname.
        std::string domain = GetHostDomainName();
        if (domain.empty())
            if (const auto previous = ValueOf(properties, "prevhostdomainname"))
                domain = TextOf(previous);
        WriteValue(properties, "hostdomainname", domain);
        *skipChildren = TRUE;
        return S_OK;
    } catch (const std::exception&) {
        // A failure does not reach the caller as an error; the properties written before it keep
        // their new values.
        return S_OK;
    }
}

// Copies port, hostip, hostname and hostdomainname into their "prev" counterparts, which
// UpdateHostAddress falls back on for the address and the domain. Unlike there, a failure is
// reported and returned.
HRESULT CVarnoXBService::CommitPreviousValues(BOOL* skipChildren) {
    *skipChildren = FALSE;
    try {
        const auto properties = Select(Element(), "properties");
        if (!properties) {
            *skipChildren = TRUE;
            return S_OK;
        }
        const auto textOf = [&](std::string_view name) {
            // A missing property reads as empty text, and the tests below skip empty texts, so a
            // gap never wipes a previous value.
            const auto value = ValueOf(properties, name);
            return value ? TextOf(value) : std::string();
        };
        const std::string port = textOf("port");
        std::string address = textOf("hostip");
        const std::string name = textOf("hostname");
        const std::string domain = textOf("hostdomainname");
        if (!port.empty())
            WriteValue(properties, "prevport", port);
        // A suffix such as "(1)" is no part of the address.
        if (address.size() > 3 && address.find('(') != std::string::npos)
            address.resize(address.size() - 3);
        if (!address.empty() && address == GetHostIP())
            WriteValue(properties, "prevhostip", address);
        if (!name.empty())
            WriteValue(properties, "prevhostname", name);
        if (!domain.empty() && ValueOf(properties, "prevhostdomainname"))
            WriteValue(properties, "prevhostdomainname", domain);
        *skipChildren = TRUE;
        return S_OK;
    } catch (const std::exception& error) {
        const auto* com = dynamic_cast<const ComError*>(&error);
        // A ComError keeps its own failure code; any other exception becomes E_FAIL, so the caller
        // never gets a success code from here.
        const HRESULT hr = com && FAILED(com->hr()) ? com->hr() : E_FAIL;
        QVR::ReportError(hr, GUID_NULL, GUID_NULL);
        return hr;
    }
}

} // namespace casperon
