/*
 * Supplies one static object that declares error information for IVarnoXBProfiles, so that a later
 * report can go on from the chain an earlier helper began.
 */
#include "profile_creation/creation_report.h"

namespace ulvenic {
namespace {

class Helpers final : public ISupportErrorInfo {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = riid == IID_IUnknown || riid == IID_ISupportErrorInfo ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // The object is static, so references are not counted.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IVarnoXBProfiles ? S_OK : S_FALSE;
    }
};

Helpers helpers;

} // namespace

IUnknown* CreationReport::ChainHolder() {
    return &helpers;
}

} // namespace ulvenic
