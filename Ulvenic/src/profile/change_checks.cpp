/*
 * Decides whether a new value may be stored in a profile property, and finds and marks the copier
 * profiles linked to a local profile. IsCheckedProperty names the properties that have a check and
 * CheckProperty hands each to its own; an empty result lets the change through, a ChangeRefusal
 * carries the codes to report. A value that cannot be converted to the needed type throws instead
 * of being refused. The functions keep no state but one cached locale and work on the nodes they
 * are given.
 */
#include "profile/change_checks.h"

#include <clocale>
#include <cwctype>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"
#include "property_element/property_text.h"
#include "property_element/select_attribute_value.h"
#include "xml/xpath_literal.h"

namespace ulvenic {

using tessaly::com::throwIfFailed;

namespace {

// Without a leading slash the path depends on its context node, so it has to be run from the
// document, not from a profile.
constexpr char16_t kFtpUsers[] = u"casperon/services/service[@name='ftp']/users/user";

// A copy of the value as the type; the conversion's failure throws.
CComVariant Converted(const VARIANT& value, VARTYPE type) {
    CComVariant converted;
    throwIfFailed(VariantChangeType(&converted, &value, 0, type));
    return converted;
}

CheckResult CheckFlow(const VARIANT& value) {
    const CComVariant object = Converted(value, VT_DISPATCH);
    // A null object passes, so a flow can be cleared; a transfer service, checked below, has to be
    // a real object.
    if (!object.pdispVal)
        return std::nullopt;
    CComPtr<IVarnoXBFlow> flow;
    if (SUCCEEDED(object.pdispVal->QueryInterface(&flow)) && flow)
        return std::nullopt;
    return ChangeRefusal{TLB_QVR_E_INVALID_FLOWOBJ, TLB_QVR_E_INVALID_FLOWOBJ};
}

CheckResult CheckService(const VARIANT& value) {
    const CComVariant object = Converted(value, VT_DISPATCH);
    CComPtr<IVarnoXBService> service;
    if (!object.pdispVal || FAILED(object.pdispVal->QueryInterface(&service)) || !service)
        return ChangeRefusal{TLB_QVR_E_INVALID_SERVICEOBJ, TLB_QVR_E_INVALID_SERVICEOBJ};
    CComBSTR id;
    throwIfFailed(service->get_ID(&id));
    if (id.view() != u"ftp")
        return ChangeRefusal{TLB_QVR_E_INVALID_FTPOBJ, TLB_QVR_E_INVALID_FTPOBJ};
    return std::nullopt;
}

// The value comes in the stored form of property texts, in which a letter outside ASCII is escaped.
CheckResult CheckInitial(const VARIANT& value) {
    const CComVariant text = Converted(value, VT_BSTR);
    // Unescaped first, since otherwise the first character of an escape would be judged instead of
    // the letter it stands for. An empty text is refused.
    if (StartsWithLetter(UnescapePropertyText(CComBSTR(tessaly::com::view(text.bstrVal))).view()))
        return std::nullopt;
    return ChangeRefusal{TLB_QVR_E_INVALID_INITIAL, TLB_QVR_E_INVALID_INITIAL};
}

CheckResult CheckAccount(IXMLDOMNode* profile, const VARIANT& value) {
    const CComVariant text = Converted(value, VT_BSTR);
    const std::u16string_view account = tessaly::com::view(text.bstrVal);
    // An empty account passes without a lookup.
    if (account.empty() || TransferServiceUserExists(profile, account))
        return std::nullopt;
    return ChangeRefusal{TLB_QVR_E_NOTFOUND_USER, E_INVALIDARG, tessaly::com::toUtf8(account)};
}

// The character type of UTF-8 text, whose classes cover every script.
locale_t Utf8CharacterType() {
    // Created once and kept for the life of the process, independent of the locale the program has
    // set. It is null if the system cannot provide it.
    static const locale_t type = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return type;
}

} // namespace

// Keep these names in step with CheckProperty, which lets any name it does not know through.
bool IsCheckedProperty(std::u16string_view name) {
    return name == u"flow" || name == u"transfer_service" || name == u"initial" ||
           name == u"transfer_service_user";
}

CheckResult CheckProperty(std::u16string_view name, IXMLDOMNode* profile, const VARIANT& value) {
    if (name == u"flow")
        return CheckFlow(value);
    if (name == u"transfer_service")
        return CheckService(value);
    if (name == u"initial")
        return CheckInitial(value);
    if (name == u"transfer_service_user")
        return CheckAccount(profile, value);
    return std::nullopt;
}

bool StartsWithLetter(std::u16string_view text) {
    // Without the locale no text counts as starting with a letter, so every initial is then
    // refused.
    if (text.empty() || !Utf8CharacterType())
        return false;
    char32_t c = text[0];
    // Joins a surrogate pair into one code point: D835 DC00 gives 10000 + (35 << 10) + 0 = 1D400,
    // all in hex.
    if (c >= 0xD800 && c < 0xDC00 && text.size() > 1 && text[1] >= 0xDC00 && text[1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
    return iswalpha_l(static_cast<wint_t>(c), Utf8CharacterType()) != 0;
}

bool TransferServiceUserExists(IXMLDOMNode* profile, std::u16string_view account) {
    // A DOM failure becomes a failure code here and so reads as "no such user" instead of reaching
    // the caller as an exception.
    return QVR::CatchHResult([&] {
               CComPtr<IXMLDOMDocument> document;
               throwIfFailed(profile->get_ownerDocument(&document));
               if (!document)
                   return S_FALSE;
               CComPtr<IXMLDOMNodeList> users;
               throwIfFailed(document->selectNodes(CComBSTR(kFtpUsers), &users));
               for (CComPtr<IXMLDOMNode> user; users->nextNode(&user) == S_OK && user; user.Release()) {
                   CComBSTR name;
                   // Comparing in code keeps the account out of the XPath, so it needs no quoting;
                   // the match is exact, including case.
                   if (SelectAttributeValue(user, u"name", &name, nullptr) && name.view() == account)
                       return S_OK;
               }
               return S_FALSE;
           }) == S_OK;
}

bool IsLinkedProperty(IXMLDOMNode* profile, std::u16string_view name) {
    // An empty name asks whether the profile has any linked property at all.
    const std::u16string xpath = name.empty()
                                     ? std::u16string(u"properties/property[@access='LINKED']")
                                     : u"properties/property[@name=" + tessaly::xml::quoteXPathLiteral(name) +
                                           u" and @access='LINKED']";
    CComPtr<IXMLDOMNode> found;
    throwIfFailed(profile->selectSingleNode(CComBSTR(std::u16string_view(xpath)), &found));
    return found != nullptr;
}

void ForEachSelectedNode(IXMLDOMNode* node, std::u16string_view xpath,
                         const std::function<void(IXMLDOMNode*)>& callback) {
    CComPtr<IXMLDOMNodeList> nodes;
    throwIfFailed(node->selectNodes(CComBSTR(xpath), &nodes));
    for (CComPtr<IXMLDOMNode> each; nodes->nextNode(&each) == S_OK && each; each.Release()) {
        // Selected attributes and text nodes do not offer IXMLDOMElement and are skipped, so the
        // callback sees elements only.
        CComPtr<IXMLDOMElement> element;
        if (SUCCEEDED(each->QueryInterface(&element)) && element)
            callback(each);
    }
}

std::u16string LinkedCopierProfiles(std::u16string_view localName) {
    // The match is made on the link's value, and the three parent steps climb from value to
    // property, to properties, to the profile itself.
    return u"//copier/profiles/profile/properties/property[@name='link']/value[.=" +
           tessaly::xml::quoteXPathLiteral(localName) + u"]/parent::node()/parent::node()/parent::node()";
}

void MarkNodeUpdated(IXMLDOMNode* copierProfile) {
    CComPtr<IXMLDOMNode> attribute;
    CComBSTR opcode;
    // Only NOOP becomes UPDATE. Any other opcode already stands for a pending change and is kept,
    // and a profile without the attribute is left alone.
    if (SelectAttributeValue(copierProfile, u"opcode", &opcode, &attribute) && attribute &&
        opcode.view() == u"NOOP")
        throwIfFailed(attribute->put_text(CComBSTR(u"UPDATE")));
}

} // namespace ulvenic
