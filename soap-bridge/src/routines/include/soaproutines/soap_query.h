// The device web-service query and its response cache: the get_information request posted through Fenmarro
// (bound at first use), and each copier's answer kept in the data folder as "<host>_SoapResponse.xml".
#pragma once

#include <string>
#include <string_view>

#include "XmlDom.h"

namespace QVR {

// The event source of the cache's failures, for every module that links these routines.
inline constexpr std::string_view soapCacheEventSource = "XBSDK.Pellwick.1";
inline constexpr std::string_view soapResponseSuffix = "_SoapResponse.xml";
inline constexpr std::string_view deviceRequestFile = "device.xml";
inline constexpr std::string_view deviceServicePath = "/mfpif-service";

// protocols/soap/cache/validity of casperon.config as a decimal integer (30 when missing, 0 for no number).
int GetSoapCacheValidity();
// False only when protocols/soap/cache/validity/@check reads "false" in any case: no attribute means checked.
bool IsSoapCacheCheckEnabled();

// The data folder, "/" and the file name; false (path empty) when the data folder is unknown.
bool GetDataFilePath(std::string_view fileName, std::string& path);
// Whether an address may name a cache file: a dotted IPv4 address, or a host name of letters, digits, "-"
// and "." of at most 49 characters without "..".
bool IsCacheableSoapHost(std::string_view host);
// True and the path when the host's cache file exists in the data folder; false for a host not cacheable.
bool FindCachedSoapResponse(std::string_view host, std::string& path);
// 0 when the file may be used instead of a query, 1 when not: with the check on, a file older than the limit
// in whole minutes (unsigned comparison, so a file dated a minute or more ahead is too old) is not.
int IsSoapResponseCacheValid(int ageLimitMinutes, const std::string& path);
// Loads the host's cache file into the document when it exists and may be used; one that does not load is
// logged as event 0 and gives false, as does no usable file.
bool LoadCachedSoapResponse(std::string_view host, int ageLimitMinutes, IXMLDOMDocument* document);
// Writes the answer as the host's cache file, atomically and owner-only; a failure is logged as event 2.
// Nothing for a document without root, a host not cacheable or no data folder.
void SaveSoapResponse(std::string_view host, IXMLDOMDocument* document);

// Posts the data folder's request file to "https://" + host + servicePath, and when that is not answered,
// but not after a refused certificate, to "http://" + host + servicePath. 0 when answered, else the
// bridge's result of the last attempt.
long SendSoapQuery(std::string_view host, std::string_view servicePath, std::string_view requestFileName);

// The text of the first node the path selects below node; false when none.
bool GetXPathText(IXMLDOMNode* node, std::string_view xpath, std::string& text);

// The bridge's functions, bound from the installation folder at first use. A bridge that cannot be loaded, or
// lacks a function, throws tessaly::os::LibraryError with its texts, from SoapInitialize only.
bool SoapInitialize();
void SoapUninitialize();
bool SoapGetResponse(IXMLDOMDocument* document);
// Rewrites the answer's friendlyName and location/address with the bridge's own decoding of them; false
// when the document has no root, the bridge gives nothing or a node is missing.
bool SoapGetModelNameAndLocation(IXMLDOMDocument* document);

} // namespace QVR
