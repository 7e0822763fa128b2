// The check of a data file before any of it enters the application document. Of the file, only the items of
// its profiles element that bears the collection's name (else of its first one) are imported, each name once,
// with the profiles they name that the application lacks and the flows of those profiles that it lacks. Each
// profile to import must have a name that new profiles could have, a scan directory that the folder rules
// accept, a braced GUID as its flow id, and OBJECT values of the template's classes and paths; each flow to
// import must name a class registered in the flow category.
#pragma once

#include <string_view>

#include "XmlDom.h"
#include "com/comptr.h"

namespace ulvenic::local_profiles {

// The checked part of the loaded file as the root element ("casperon") of a document of its own: the
// collection's profiles element with its items, a profiledata element with the profiles to import and a
// flows element with the flows to import. A refusal is reported after collection's earlier reports (its
// cause, then the refused profile or flow by name) and raises 0x82150411.
CComPtr<IXMLDOMNode> CheckImport(IUnknown* collection, IXMLDOMNode* loaded, IXMLDOMNode* application,
                                 std::u16string_view collectionName);

} // namespace ulvenic::local_profiles
