// What a validated record tells of a copier, as its element keeps it: the identity in its properties
// element and the record's text in its configxml. The drivers' description loader and the copier
// collection, which writes a new copier's element, both write it so.
#pragma once

#include "XBSDKDiscovery.h"
#include "XmlDom.h"

namespace QVR {

// The properties element's name attribute and its model, location and serialno properties from the
// record. Document failures throw ComError.
void WriteDescriptionProperties(IXMLDOMNode* properties, const ValidationRecord& record);

// The record's text as the one CDATA section of the copier's configxml (made, persist "true", when
// missing). Document failures throw ComError.
void WriteDescriptionRecord(IXMLDOMNode* copier, const ValidationRecord& record);

} // namespace QVR
