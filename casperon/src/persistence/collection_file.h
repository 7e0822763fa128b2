// Finding the one collection element of another data file.
#pragma once

#include <string>

#include "XmlDom.h"
#include "com/comptr.h"

namespace casperon {

// The "copiers" or "profiles" element of the data file at path: of the kind the ProgID names (one that
// contains "Profiles" means profiles, any other copiers), else the first child of its root; with that name
// when one is given. TLB_QVR_E_INVALIDSOURCEFILE when the file does not parse or holds no single collection,
// TLB_QVR_E_OBJNAMEDIFERENT for another name, the storage's code when it cannot be opened.
HRESULT OpenCollectionInFile(const std::string& path, const std::string& progId, const std::string& name,
                             CComPtr<IXMLDOMNode>& collection);

} // namespace casperon
