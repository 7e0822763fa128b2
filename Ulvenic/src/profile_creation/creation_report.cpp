#include "profile_creation/creation_report.h"

namespace ulvenic {
namespace {

// The helpers as the object whose earlier reports a chain goes on from.
class Helpers final : public ISupportErrorInfo {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = riid == IID_IUnknown || riid == IID_ISupportErrorInfo ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IVarnoXBProfiles ? S_OK : S_FALSE;
    }
};

Helpers helpers;

} // namespace

HRESULT CreationReport::ReportErrorAfter(HRESULT hr) {
    return QVR::ReportErrorAfter({&helpers, IID_IVarnoXBProfiles}, hr, GUID_NULL, IID_IVarnoXBProfiles);
}

} // namespace ulvenic
