/*
 * Rewrites one token of a profile's directory instruction from the text of another property. Both
 * values are read from the DOM, SetDirectoryToken edits a local copy of the instruction, and a
 * single put_text stores the copy once it has passed the check again. Every refusal therefore
 * comes before the document is touched. Failing DOM calls leave the lambda as exceptions through
 * throwIfFailed and end as false.
 */
#include "scan_directory/fix_directory_token.h"

#include <optional>
#include <string>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "framework/com_guard.h"
#include "framework/scan_directory.h"
#include "property_element/child_element.h"
#include "property_element/linked_value.h"
#include "scan_directory/set_directory_token.h"
#include "xml/xpath_literal.h"

namespace ulvenic {
namespace {

using tessaly::com::throwIfFailed;

// Null when no property has that name: selectSingleNode then answers S_FALSE, which is no failure
// to throwIfFailed. Quoting the name keeps quotation marks in it from ending the XPath literal
// early.
CComPtr<IXMLDOMNode> Property(IXMLDOMNode* profile, std::u16string_view name) {
    const std::u16string path =
        u"./properties/property[@name=" + tessaly::xml::quoteXPathLiteral(name) + u"]";
    CComPtr<IXMLDOMNode> property;
    throwIfFailed(profile->selectSingleNode(CComBSTR(std::u16string_view(path)), &property));
    return property;
}

CComPtr<IXMLDOMElement> ValueOf(IXMLDOMNode* property) {
    return property ? FirstChildElement(property, u"value") : nullptr;
}

CComBSTR TextOf(IXMLDOMNode* node) {
    CComBSTR text;
    throwIfFailed(node->get_text(&text));
    // A null BSTR becomes an empty string, so callers need no null check.
    return text ? text : CComBSTR(u"");
}

// The text of the value that the property shows, through its references when it is LINKED (empty when they
// lead nowhere); nothing when it has no value element.
std::optional<CComBSTR> ShownText(IXMLDOMNode* profile, IXMLDOMNode* property) {
    CComPtr<IXMLDOMDocument> document;
    throwIfFailed(profile->get_ownerDocument(&document));
    const CComPtr<IXMLDOMNode> holder = LinkedValueHolder(property, document);
    if (!holder)
        return CComBSTR(u"");
    const CComPtr<IXMLDOMElement> value = ValueOf(holder);
    if (!value)
        return std::nullopt;
    return TextOf(value);
}

} // namespace

bool FixDirectoryToken(IXMLDOMNode* profile, std::u16string_view name) {
    if (!profile)
        return false;
    // S_FALSE stands for a refusal here and is a success code, so the result must be compared with
    // S_OK rather than tested with SUCCEEDED.
    return QVR::CatchHResult([&] {
               const CComPtr<IXMLDOMNode> property = Property(profile, name);
               const CComPtr<IXMLDOMElement> directory = ValueOf(Property(profile, u"directory"));
               const std::optional<CComBSTR> value = property ? ShownText(profile, property) : std::nullopt;
               if (!value || !directory)
                   return S_FALSE;
               std::string text = TextOf(directory).utf8();
               if (!QVR::IsScanDirectory(text))
                   return S_FALSE;
               // A name without a token is accepted as true with nothing written, but only after
               // the checks above have passed.
               const char* key = name == u"hostid" ? "h" : name == u"flow" ? "f" : nullptr;
               if (!key)
                   return S_OK;
               // The value goes into the instruction as it stands, so the edited text has to pass
               // the check again before it is stored.
               if (!SetDirectoryToken(key, value->utf8(), text) || !QVR::IsScanDirectory(text))
                   return S_FALSE;
               throwIfFailed(directory->put_text(CComBSTR(std::string_view(text))));
               return S_OK;
           }) == S_OK;
}

} // namespace ulvenic
