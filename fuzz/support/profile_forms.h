// What the targets of the drivers' profile forms share: the application document of a copier with one
// profile of each opcode, and the check of the messages a form builder makes of them.
#pragma once

#include <string_view>

#include "XmlDom.h"
#include "com/comptr.h"
#include "messaging/mfp_msg_bldr_http.h"

namespace tessaly::fuzz {

// The base URL a builder is given.
inline constexpr char16_t kFormBaseUrl[] = u"http://192.0.2.7/";

// A document parsed with XPath as its selection language; null when the text does not load.
CComPtr<IXMLDOMDocument> ParseDocument(std::string_view text);

// Builds the save and then the delete messages of the application's profiles and reads every batch and
// message: each URL begins with kFormBaseUrl, the sequence numbers count from 1 without a gap, a message
// that failed has no body and one that did not is no failure of its own, and no body holds a value
// unencoded (the profile name has blanks, "&" and "="; a body keeps it encoded unless the description
// itself, input, holds its text).
void CheckProfileForms(QVR::CMFPMsgBldrHttp& builder, std::string_view input);

} // namespace tessaly::fuzz
