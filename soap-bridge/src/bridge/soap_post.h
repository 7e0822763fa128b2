// One SOAP request over the XML HTTP request object: the message's bytes posted to a URL, the answer parsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "xml/document.h"

namespace QVR::soap {

struct SoapAnswer {
    long result = 0;                              // soapRequestAnswered, ...Failed or ...CertificateRefused
    std::optional<tessaly::xml::Document> answer; // with the prefixes "SOAP-ENV" and "mfp" bound for XPath
};

// The SOAPAction of a message: the namespace of the body's first element, "#", its local name; empty when the
// message has no body element.
std::string SoapActionOf(const tessaly::xml::Document& message);

// The answer's text parsed, with the prefixes bound; none when it does not parse as XML with a root.
std::optional<tessaly::xml::Document> ReadSoapAnswer(std::string_view utf8);

// Posts the message; the answer is kept when the status is 200 and the body parses as XML with a root.
SoapAnswer PostSoapMessage(const std::string& url, const tessaly::xml::Document& message);

} // namespace QVR::soap
