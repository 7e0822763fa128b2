// The XPath expressions of the local profiles collection, with a name entering each only as a quoted literal,
// and what its operations share beside the DOM steps.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "dom/dom_steps.h"
#include "local_profiles/local_profiles.h"
#include "profile_creation/collection_steps.h"

namespace ulvenic::local_profiles {

inline constexpr char16_t kProfileData[] = u"/casperon/profiledata";
inline constexpr char16_t kFlows[] = u"/casperon/flows";

// The item of the name in a collection element (relative to it).
std::u16string ItemPath(std::u16string_view name);
// The item of the name in any collection of the document.
std::u16string AnyItemPath(std::u16string_view name);
// The profile data of the name.
std::u16string ProfileDataPath(std::u16string_view name);

// The name attribute of an item or profile; none throws 0x82151104.
CComBSTR NameOf(IXMLDOMNode* node);
// Reports hr after the operation's earlier reports, and raises result.
template <class... Inserts>
[[noreturn]] void Raise(IUnknown* collection, HRESULT hr, HRESULT result, Inserts&&... inserts) {
    RaiseAfter<CVarnoXBLocalProfiles>(collection, hr, result, std::forward<Inserts>(inserts)...);
}

} // namespace ulvenic::local_profiles
