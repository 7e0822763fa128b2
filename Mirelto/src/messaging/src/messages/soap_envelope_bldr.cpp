/*
 * Fills the SOAP envelope of one template entry with a profile's values and returns it as XML
 * text. GetBody selects the envelope, Fill writes the values into the template's own nodes, and
 * the result is serialised at once. Since those nodes are reused from profile to profile,
 * SoapAddTemplate::Read has to run before the first fill, while the ADD entry still holds its
 * original texts. GetVerb only reads and can be called at any time.
 */
#include "messaging/soap_envelope_bldr.h"

#include <utility>
#include <vector>

#include "com/bstr.h"
#include "com/comvariant.h"
#include "form/form_entry.h"
#include "framework/attributes.h"
#include "framework/stored_text.h"
#include "messaging/operation_keywords.h"
#include "os/code_page.h"

namespace QVR {

namespace {

constexpr LONG add = 1, update = 2, remove = 3;

using Values = std::vector<std::pair<std::string, std::string>>;

std::string entryPath(LONG entry, std::string_view leaf) {
    return "//SOAP_MSGS/DESKTOP/" + std::string(GetOperationName(entry)) + "/" + std::string(leaf);
}

// The first character of the name, whole: a character of several bytes is not cut.
std::string firstCharacter(const std::string& name) {
    const std::u16string wide = tessaly::os::utf8ToUtf16(name);
    if (wide.empty())
        return {};
    // A character outside the basic plane takes two UTF-16 units: U+1F600 is D83D DE00, so two
    // units are kept, while "Bob" gives one.
    const std::size_t units = (wide[0] >= 0xD800 && wide[0] < 0xDC00 && wide.size() > 1) ? 2 : 1;
    return tessaly::os::utf16ToUtf8(std::u16string_view(wide).substr(0, units));
}

// The template's text of an element of the ADD envelope; empty when it has none.
std::string addTemplateText(IXMLDOMNode* templates, std::string_view leaf) {
    return detail::SelectedText(
               templates,
               CComBSTR(entryPath(add, "soap:Envelope/soap:Body/add_profile/profile/") + std::string(leaf)))
        .utf8();
}

} // namespace

SoapAddTemplate SoapAddTemplate::Read(IXMLDOMNode* templatesRoot) {
    // The values are positional and must stay in the order of the struct's fields.
    return {addTemplateText(templatesRoot, "username"), addTemplateText(templatesRoot, "customDir"),
            addTemplateText(templatesRoot, "frequentlyUsed"), addTemplateText(templatesRoot, "format"),
            addTemplateText(templatesRoot, "compression")};
}

std::string SoapProfileProperty(IXMLDOMNode* profile, std::string_view name) {
    // The path keeps the blank before the predicate; the names are the builder's own.
    return DecodeStoredText(detail::SelectedText(profile, CComBSTR("properties/property [@name='" +
                                                                   std::string(name) + "']/value"))
                                .utf8());
}

CSoapEnvelopeBldr::CSoapEnvelopeBldr(LONG entry, IXMLDOMNode* templatesRoot,
                                     const SoapAddTemplate& addTemplate, IXMLDOMNode* profile,
                                     SoapLogon logon)
    : entry_(entry), templates_(templatesRoot), addTemplate_(addTemplate), profile_(profile),
      logon_(std::move(logon)) {}

CComBSTR CSoapEnvelopeBldr::GetVerb() const {
    return detail::SelectedText(templates_, CComBSTR(entryPath(entry_, "VERB")));
}

std::optional<std::u16string> CSoapEnvelopeBldr::GetBody() const {
    CComPtr<IXMLDOMNode> envelope;
    // A missing template or envelope gives an empty text, not nullopt; callers see nullopt only
    // when a value could not be written.
    if (!templates_ ||
        templates_->selectSingleNode(CComBSTR(entryPath(entry_, "soap:Envelope")), &envelope) != S_OK ||
        !envelope)
        return std::u16string();
    if (!Fill(envelope))
        return std::nullopt;
    CComBSTR xml;
    if (FAILED(envelope->get_xml(&xml)))
        return std::u16string();
    // Only the envelope element is serialised, so the XML declaration has to be put in front.
    return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>" + std::u16string(xml.view());
}

bool CSoapEnvelopeBldr::Fill(IXMLDOMNode* envelope) const {
    const std::string name = GetAttributeValue(profile_, "name");
    std::string initial = SoapProfileProperty(profile_, "initial");
    // A profile without its own initial takes the first character of its name.
    if (initial.empty())
        initial = firstCharacter(name);
    const std::string id = GetAttributeValue(profile_, "id");
    const std::string password = logon_.password;
    Values values;
    std::string operation;
    if (entry_ == remove) {
        operation = "soap:Body/delete_profile/";
        values = {{"id", id}};
    } else {
        // The two requests nest differently: host goes to add_profile/profile/host or to
        // update_profile/profile/host, but for an update the id sits directly under
        // update_profile, outside profile. The prefix in profile covers that difference.
        operation = entry_ == add ? "soap:Body/add_profile/profile/" : "soap:Body/update_profile/";
        const std::string profile = entry_ == add ? "" : "profile/";
        if (entry_ == update)
            values.emplace_back("id", id);
        for (auto [leaf, value] : Values{{"initial", initial},
                                         {"host", SoapProfileProperty(profile_, "host")},
                                         {"directory", SoapProfileProperty(profile_, "directory")},
                                         {"port", SoapProfileProperty(profile_, "port")},
                                         {"password", password}})
            values.emplace_back(profile + leaf, value);
        // Written every time: the template keeps what the profile before left in it.
        values.emplace_back(profile + "username",
                            logon_.username.empty() ? addTemplate_.username : logon_.username);
        if (entry_ == add) {
            values.emplace_back("fullName", name);
            values.emplace_back("displayName", name);
        } else {
            // An update has no fullName, and it sends four further settings with the texts that
            // Read took from the ADD entry, not with values of the profile.
            values.emplace_back("profile/displayName", name);
            values.emplace_back("profile/customDir", addTemplate_.customDir);
            values.emplace_back("profile/frequentlyUsed", addTemplate_.frequentlyUsed);
            values.emplace_back("profile/format", addTemplate_.format);
            values.emplace_back("profile/compression", addTemplate_.compression);
        }
    }
    bool filled = true;
    // Empty values are written too, since skipping one would send the previous profile's value
    // under this profile's name.
    for (const auto& [leaf, value] : values) {
        CComPtr<IXMLDOMNode> element;
        if (envelope->selectSingleNode(CComBSTR(operation + leaf), &element) != S_OK || !element ||
            FAILED(element->put_text(CComBSTR(std::string_view(value))))) {
            // One failure spoils the result, but the remaining values are still written. GetBody
            // then drops the envelope, so a half-filled one is not returned.
            filled = false;
            continue;
        }
        // Matches both "password" of an add and "profile/password" of an update.
        if (leaf.ends_with("password")) {
            // The service takes the password as it stands inside the HTTPS request.
            CComPtr<IXMLDOMElement> asElement;
            if (FAILED(element->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&asElement))) ||
                FAILED(asElement->setAttribute(CComBSTR(u"encryption"), CComVariant(CComBSTR(u"none")))))
                filled = false;
        }
    }
    return filled;
}

} // namespace QVR
