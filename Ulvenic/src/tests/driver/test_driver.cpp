/*
 * Supplies a small driver object and the URL builder that goes with it. CreateTestDriver makes the
 * object, whose GetResourceUrl passes straight on to DriverResourceUrl, so the URLs got either way
 * are the same. That function keeps no state; the object itself remembers nothing but its host
 * addressing mode.
 */
#include "test_driver.h"

#include <string>

#include "com/combstr.h"
#include "com/comobject.h"
#include "com/guidtext.h"
#include "com/objectroot.h"
#include "os/resource_module.h"

namespace ulvenic::testing {
namespace {

class TestDriver : public CComObjectRootEx<CComSingleThreadModel>, public IVarnoXBCopierInternal {
public:
    BEGIN_COM_MAP(TestDriver)
    COM_INTERFACE_ENTRY(IVarnoXBCopierInternal)
    END_COM_MAP()

    // "res://" + this library's file + "/" + type + "/" + the quoted class identifier and name.
    HRESULT GetResourceUrl(BSTR name, BSTR type, BSTR* url) override {
        if (!url)
            return E_POINTER;
        *url = DriverResourceUrl(name, type).Detach();
        return S_OK;
    }
    HRESULT SetHostAddressingMode(QvrHostAddressingMode mode) override {
        mode_ = mode;
        return S_OK;
    }
    HRESULT GetHostAddressingMode(QvrHostAddressingMode* mode) override {
        if (!mode)
            return E_POINTER;
        *mode = mode_;
        return S_OK;
    }

private:
    // Kept per object, so a new driver addresses hosts by IP until it is told otherwise.
    QvrHostAddressingMode mode_ = qvrHostAddressingMode_IP;
};

} // namespace

CComBSTR DriverResourceUrl(BSTR name, BSTR type) {
    // The name follows the class identifier directly, inside the same pair of quotes: for "-EMBED"
    // the URL ends in -EMBED and the closing quote.
    const std::string text =
        "res://" + tessaly::os::currentModuleFileName() + "/" + CComBSTR(tessaly::com::view(type)).utf8() +
        "/\"" + tessaly::com::formatGuid(CLSID_TestDriver) + CComBSTR(tessaly::com::view(name)).utf8() + "\"";
    return CComBSTR(std::string_view(text));
}

HRESULT CreateTestDriver(IVarnoXBCopierInternal** driver) {
    CComObject<TestDriver>* object = nullptr;
    const HRESULT hr = CComObject<TestDriver>::CreateInstance(&object);
    if (FAILED(hr))
        return hr;
    // The object starts without references, so the one that this query adds is the caller's and
    // the only one.
    return object->QueryInterface(IID_IVarnoXBCopierInternal, reinterpret_cast<void**>(driver));
}

} // namespace ulvenic::testing
