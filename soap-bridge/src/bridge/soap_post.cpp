/*
 * Posts a parsed SOAP message synchronously and turns the reply into a document ready for XPath
 * lookups. The action header is derived from the message itself, and the body goes out as a byte
 * array. Each failure on the way ends in a result without a document; certificate errors from the
 * send get a result of their own.
 */
#include "soap_post.h"

#include <cstring>

#include "com/bstr.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/safearray.h"
#include "soapbridge/fenmarro.h"
#include "xml/xmlhttp.h"

namespace QVR::soap {

namespace {

using tessaly::xml::Document;
using tessaly::xml::Node;
using tessaly::xml::NodeType;

// Skips text and comments between the elements. An empty name matches the first element of
// whatever name; when nothing matches, the returned node tests false.
Node firstElementChild(const Node& parent, std::string_view localName = {}) {
    for (Node child = parent.firstChild(); child; child = child.nextSibling())
        if (child.type() == NodeType::Element && (localName.empty() || child.baseName() == localName))
            return child;
    return {};
}

bool isCertificateRefusal(HRESULT hr) {
    // The codes are compared in HRESULT form, for example 12037 (0x2F05) as 0x80072F05.
    for (const DWORD code : {12037u, 12038u, 12045u, 12169u, 12170u})
        if (hr == HRESULT_FROM_WIN32(code))
            return true;
    return false;
}

CComBSTR wide(std::string_view utf8) {
    return CComBSTR(utf8);
}

// The message's bytes as an array, so that they go out in the encoding the message declares.
CComVariant byteArray(const std::string& bytes) {
    CComVariant out;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array)
        return out;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        if (!bytes.empty())
            std::memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(array);
    }
    out.vt = VT_ARRAY | VT_UI1;
    out.parray = array;
    return out;
}

} // namespace

std::string SoapActionOf(const Document& message) {
    const Node envelope = message.documentElement();
    // The body is matched by local name only, so the message may use whatever prefix it likes. An
    // operation "Get" in the namespace "urn:a" gives "urn:a#Get".
    const Node body = envelope ? firstElementChild(envelope, "Body") : Node{};
    const Node operation = body ? firstElementChild(body) : Node{};
    if (!operation)
        return {};
    return operation.namespaceUri() + "#" + operation.baseName();
}

std::optional<Document> ReadSoapAnswer(std::string_view utf8) {
    Document answer(tessaly::xml::Threading::Apartment);
    if (!answer.loadXml(utf8) || !answer.documentElement())
        return std::nullopt;
    // The lookups in the exported functions use prefixed XPath, so both properties must be set
    // before the document is handed out.
    answer.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
    answer.setSelectionNamespaces("xmlns:SOAP-ENV='" + std::string(soapEnvelopeNamespace) + "' xmlns:mfp='" +
                                  std::string(deviceServiceNamespace) + "'");
    return answer;
}

SoapAnswer PostSoapMessage(const std::string& url, const Document& message) {
    CComPtr<IXMLHTTPRequest> request;
    if (FAILED(tessaly::xml::createXmlHttpRequest(IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request))))
        return {soapRequestFailed, {}};
    // The value is the "asynchronous" argument of open. With false, send returns only when the
    // reply is there, so the status can be read right after it.
    CComVariant synchronous(false), none;
    if (FAILED(request->open(wide("POST"), wide(url), synchronous, none, none)) ||
        FAILED(request->setRequestHeader(wide("Content-Type"), wide("text/xml; charset=utf-8"))) ||
        FAILED(request->setRequestHeader(wide("SOAPAction"), wide("\"" + SoapActionOf(message) + "\""))))
        return {soapRequestFailed, {}};
    if (const HRESULT hr = request->send(byteArray(message.save())); FAILED(hr))
        return {isCertificateRefusal(hr) ? soapRequestCertificateRefused : soapRequestFailed, {}};
    LONG status = 0;
    CComBSTR text;
    // A status other than 200 counts as failed without its body being read, even if that body
    // holds a SOAP fault.
    if (FAILED(request->get_status(&status)) || status != 200 || FAILED(request->get_responseText(&text)))
        return {soapRequestFailed, {}};
    // The response text arrives as UTF-16 and is turned back into UTF-8, which the parser takes
    // here.
    std::optional<Document> answer = ReadSoapAnswer(tessaly::com::toUtf8(text.view()));
    if (!answer)
        return {soapRequestFailed, {}};
    return {soapRequestAnswered, std::move(answer)};
}

} // namespace QVR::soap
