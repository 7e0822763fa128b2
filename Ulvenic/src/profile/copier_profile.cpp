#include "profile/copier_profile.h"

#include "scan_directory/fix_directory_token.h"

namespace ulvenic {

bool CVarnoXBCopierProfile::FixOwnDirectoryToken(std::u16string_view name) {
    CComPtr<IXMLDOMElement> element;
    return GetNode(&element) == S_OK && FixDirectoryToken(element, name);
}

} // namespace ulvenic
