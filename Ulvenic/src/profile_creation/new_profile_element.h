// Making the element of a new profile and entering it in a collection.
#pragma once

#include <string_view>

#include "XBSDKLib.h"
#include "XmlDom.h"

namespace ulvenic {

// A new profile element named name: a deep copy of source's element, or without a source of the module
// template's profile of the type. It is in no document's tree yet. False after reporting 0x82151024.
bool CreateProfileElement(IXMLDOMNode* collection, IVarnoXBProfile* source, BSTR name, QvrProfileType type,
                          IXMLDOMNode** element);

// A profileitem element with the profile's name, made in the collection element's document and in no tree
// yet; false after reporting 0x82151025 when the profile has no name or a DOM call fails.
bool CreateProfileItem(IXMLDOMNode* collection, IXMLDOMNode* profile, IXMLDOMNode** item);

// Appends such an item to the collection element; false after reporting 0x82151025.
bool AppendProfileItem(IXMLDOMNode* collection, IXMLDOMNode* profile);

// Whether the profile's object path names local profile data ("/casperon/profiledata/profile"). A profile
// without IVarnoXBProfileInternal throws ComError.
bool IsLocalProfilePath(IVarnoXBProfile* profile);

// Writes the text as the value of the profile's scandir property: S_OK, or 0x82151104 when it has no value
// element, or the failure of the write.
HRESULT SetScanDirectory(IXMLDOMNode* profile, std::string_view directory);

} // namespace ulvenic
