// CSnapshot: the application document's text and the registered object names taken at one moment, handed
// back to the application object to restore that state. Its text is reached through two keys that every
// client of the snapshot interface uses: settings of casperon.config beside the server.
#pragma once

#include <string_view>
#include <vector>

#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/combstr.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"

namespace casperon {

// The default keys: the document text, and the register list (the XML key followed by "10").
inline constexpr std::u16string_view kSnapshotXmlKey = u"8.306027";
inline constexpr std::u16string_view kSnapshotRegisterKey = u"8.30602710";

struct SnapshotKeys {
    CComBSTR xml{kSnapshotXmlKey};
    CComBSTR registered{kSnapshotRegisterKey};
};

// The keys of casperon.config (snapshot/xmlkey, snapshot/registerkey), read anew at each call; a missing or
// empty one is its default.
SnapshotKeys ReadSnapshotKeys();

class CSnapshot : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBSnapshot> {
public:
    BEGIN_COM_MAP(CSnapshot)
    COM_INTERFACE_ENTRY(IVarnoXBSnapshot)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT Save(BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Load(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Version(BSTR*) override { return E_NOTIMPL; }
    HRESULT SetXML(BSTR key, BSTR xml, IVarnoXBSnapshot** snapshot) override;
    HRESULT GetXML(BSTR key, BSTR* xml) override;

    // Filled by the application object when it takes the snapshot.
    void Fill(CComBSTR xml, std::vector<CComBSTR> names, SnapshotKeys keys = {});
    const CComBSTR& Xml() const noexcept { return xml_; }
    const std::vector<CComBSTR>& Names() const noexcept { return names_; }

private:
    CComBSTR xml_;
    std::vector<CComBSTR> names_;
    SnapshotKeys keys_;
};

} // namespace casperon
