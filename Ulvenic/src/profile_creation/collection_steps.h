// What both profile collections do alike around the creation routines: a report after the operation's earlier
// ones that raises the result, and the scan directory argument of New and Copy. Reporter is the collection
// class's error reporter.
#pragma once

#include <string>
#include <utility>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "profile_creation/new_profile_element.h"
#include "profile_creation/scan_folders.h"

namespace ulvenic {

// Reports hr after the operation's earlier reports, and raises result.
template <class Reporter, class... Inserts>
[[noreturn]] void RaiseAfter(IUnknown* collection, HRESULT hr, HRESULT result, Inserts&&... inserts) {
    Reporter::ReportErrorAfter({collection, IID_IVarnoXBProfiles}, hr, std::forward<Inserts>(inserts)...);
    throw tessaly::com::ComError(result);
}

// The scan directory argument as text: empty when it is left out or empty; 0x82150313 reported and
// E_INVALIDARG raised when it is no text or no acceptable folder.
template <class Reporter>
std::string DirectoryArgument(IUnknown* collection, const VARIANT& directory) {
    if (directory.vt == VT_ERROR || directory.vt == VT_EMPTY)
        return {};
    CComVariant text;
    if (FAILED(VariantChangeType(&text, &directory, 0, VT_BSTR)))
        RaiseAfter<Reporter>(collection, TLB_QVR_E_INVALID_DIRECTORY_STRING, E_INVALIDARG);
    const std::string folder = tessaly::com::toUtf8(tessaly::com::view(text.bstrVal));
    if (!CheckScanDirectory(folder))
        RaiseAfter<Reporter>(collection, TLB_QVR_E_INVALID_DIRECTORY_STRING, E_INVALIDARG);
    return folder;
}

// Writes a scan directory that is not empty into the profile's scandir value and makes its folder
// (0x82150313 reported and raised when the folder cannot be made).
template <class Reporter>
void AddScanDirectory(IUnknown* collection, IXMLDOMNode* profile, const std::string& folder) {
    if (folder.empty())
        return;
    tessaly::com::throwIfFailed(SetScanDirectory(profile, folder));
    if (CreateScanDirectory(folder) != 0)
        RaiseAfter<Reporter>(collection, TLB_QVR_E_INVALID_DIRECTORY_STRING,
                             TLB_QVR_E_INVALID_DIRECTORY_STRING);
}

} // namespace ulvenic
