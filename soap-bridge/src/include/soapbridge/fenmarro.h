// Fenmarro: one SOAP request to a copier's device web service, exclusive on the machine, through five
// functions exported by name. One query, all on one thread: InitializeSOAP; when true, SendSOAPRequest once
// or more (https first, then http); after a 0, GetSOAPResponse and/or GetModelNameAndLocation; then
// UninitializeSOAP. Every call but InitializeSOAP and UninitializeSOAP fails on a thread that did not
// initialise.
#pragma once

#include <string_view>

#include "XmlDom.h"

namespace QVR {

// The namespaces bound to the prefixes "SOAP-ENV" and "mfp" in the kept response.
inline constexpr std::string_view soapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view deviceServiceNamespace = "urn:schemas-varno-com:mfpif-service:1.0";

// Results of SendSOAPRequest.
inline constexpr long soapRequestAnswered = 0;
inline constexpr long soapRequestFailed = 1;
// The server's certificate was refused: the caller must not try the same request over plain http.
inline constexpr long soapRequestCertificateRefused = 2;

// Each output buffer of GetModelNameAndLocation, terminator included.
inline constexpr unsigned soapTextBufferSize = 2048;

} // namespace QVR

extern "C" {
// Takes the machine-wide query lock "MutexForSoapQuery" (10 s at most; one its holder left behind counts as
// taken). False when it was not taken: then nothing else may be called.
[[gnu::visibility("default")]] bool InitializeSOAP();
// Posts the SOAP message of requestFile (parsed first; one that does not parse is not sent) to url as
// Content-Type "text/xml; charset=utf-8" with SOAPAction "<namespace of the body's first element>#<its local
// name>", and keeps a 200 answer whose body parses as XML. One of the results above; a failure keeps nothing.
[[gnu::visibility("default")]] long SendSOAPRequest(const char* url, const char* requestFile);
// Loads the kept answer's text into the caller's document; true when the document took it.
[[gnu::visibility("default")]] bool GetSOAPResponse(IXMLDOMDocument* document);
// The kept answer's machine-config friendlyName and location/address, converted from UTF-8 to codePage, into
// the caller's buffers of soapTextBufferSize bytes; a missing or empty text leaves its buffer as it was.
[[gnu::visibility("default")]] bool GetModelNameAndLocation(char* name, char* location,
                                                            unsigned int codePage);
// Drops everything kept and releases the lock (on the thread that took it); always true.
[[gnu::visibility("default")]] bool UninitializeSOAP();
}
