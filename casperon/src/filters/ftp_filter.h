// FtpFilter: the members of IVarnoXBFTPFilter over one filter element of the service (typefiltering or
// ipfiltering), for either kind of filter. It keeps no data of its own: every member finds the element anew
// and reads or writes the document, and every change is announced to the objects above the filter, so that
// the service hands the filter's new state to the FTP server within the call.
#pragma once

#include <string>
#include <vector>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "filters/filter_kind.h"

namespace casperon {

class FtpFilter {
public:
    explicit FtpFilter(const FilterKind& kind) : kind_(kind) {}

    // The filter object: the document node and path it is bound to, its parent and its own interface.
    void Bind(IXMLDOMNode* node, BSTR path, IUnknown* parent, IVarnoXBFTPFilter* self);

    HRESULT GetFilterMode(QvrFtpFilterType type, QvrFtpSecurityMode* mode);
    HRESULT PutFilterMode(QvrFtpFilterType type, QvrFtpSecurityMode mode);
    HRESULT AddFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, const VARIANT& items);
    HRESULT GetFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, VARIANT* items);
    HRESULT RemoveFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, const VARIANT& items);
    HRESULT RemoveAllFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode);
    HRESULT GetObjectRef(BSTR* objectRef);

private:
    template <class Work>
    HRESULT Member(Work&& work);
    template <class Work>
    auto Step(HRESULT code, Work&& work);
    // Reports the code after the reports this call made before.
    void Report(HRESULT hr) const;
    // The argument checks every member makes first: their code, or S_OK.
    HRESULT CheckTypeAndMode(QvrFtpFilterType type, LONG mode) const;
    // E_INVALIDARG for a refused items argument, the kind's answer for VT_EMPTY (both reported), else S_OK.
    HRESULT CheckItems(const VARIANT& items) const;
    CComPtr<IXMLDOMNode> Element() const;
    // The list of the mode; null when the service element has none.
    CComPtr<IXMLDOMNode> List(LONG mode) const;
    bool SameItem(std::u16string_view a, std::u16string_view b) const;
    // The items appended to the list.
    std::vector<CComPtr<IXMLDOMNode>> AddToList(LONG mode, const VARIANT& items);
    void RemoveFromList(LONG mode, const VARIANT& items);
    // The change notification with a second filter object on the element; false, its failure reported, when
    // it fails or is refused.
    bool Announce(std::u16string_view changeId);

    const FilterKind& kind_;
    CComPtr<IXMLDOMNode> node_;
    CComBSTR path_;
    IUnknown* parent_ = nullptr;
    IVarnoXBFTPFilter* self_ = nullptr;
};

} // namespace casperon
