// CSoapEnvelopeBldr: the request of one profile to the copier's SOAP profile service. The envelope of the
// operation's entry in the SOAP_MSGS templates is filled in place with the profile's values and serialised
// right away, so each body carries only its own profile's values.
#pragma once

#include <optional>
#include <string>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"

namespace QVR {

// Who the copier logs on as to this PC's FTP server for a profile: the account and its password, or the
// template's anonymous log-in with the settings' placeholder password.
struct SoapLogon {
    std::string username; // empty: the template's text stays
    std::string password;
    bool secret = false; // the password is an account's
};

// The ADD envelope's own texts, read before any fill: the anonymous user name, and the values UPDATE sends
// as ADD does (customDir, frequentlyUsed, format, compression).
struct SoapAddTemplate {
    std::string username, customDir, frequentlyUsed, format, compression;
    static SoapAddTemplate Read(IXMLDOMNode* templatesRoot);
};

class CSoapEnvelopeBldr {
public:
    // entry: ADD, UPDATE or DELETE (1 to 3), the entry of SOAP_MSGS whose envelope is filled.
    CSoapEnvelopeBldr(LONG entry, IXMLDOMNode* templatesRoot, const SoapAddTemplate& addTemplate,
                      IXMLDOMNode* profile, SoapLogon logon);

    // The text of "//SOAP_MSGS/DESKTOP/<entry>/VERB"; empty when there is none.
    CComBSTR GetVerb() const;
    // The XML declaration (version 1.0, encoding utf-8) and the filled envelope; none when an element could
    // not be filled, an empty text when the envelope cannot be located or serialised.
    std::optional<std::u16string> GetBody() const;

private:
    bool Fill(IXMLDOMNode* envelope) const;

    LONG entry_;
    CComPtr<IXMLDOMNode> templates_;
    const SoapAddTemplate& addTemplate_;
    CComPtr<IXMLDOMNode> profile_;
    SoapLogon logon_;
};

// A profile property's value ("properties/property [@name='<name>']/value"), decoded from its stored form;
// empty when the property is missing.
std::string SoapProfileProperty(IXMLDOMNode* profile, std::string_view name);

} // namespace QVR
