// An object above a properties collection in a Parent chain: it notes every change announcement it gets and
// answers it as it is told; its own Parent is the next object up, or none.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "XBSDKInternal.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/objectroot.h"

namespace ulvenic::testing {

// The text a notified value shows in the journal: its string form, "<empty>" or "<object>".
std::string ValueText(const VARIANT& value);

class TestParent : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch, public IVarnoXBNotify {
public:
    BEGIN_COM_MAP(TestParent)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IVarnoXBNotify)
    END_COM_MAP()

    // A new parent named label that writes into journal, below parent.
    static CComPtr<IDispatch> Make(const std::string& label, std::vector<std::string>& journal,
                                   IDispatch* parent = nullptr, TestParent** made = nullptr);

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   UINT*) override;

    // "<label>:before:<name>=<value>", then the answer before.
    HRESULT OnBeforeChange(BSTR name, VARIANT value) override;
    HRESULT OnAfterChange(BSTR name, VARIANT value) override;
    HRESULT OnLoadNotify(BOOL*) override { return E_NOTIMPL; }
    HRESULT OnSaveNotify(BOOL*) override { return E_NOTIMPL; }

    std::string label;
    std::vector<std::string>* journal = nullptr;
    CComPtr<IDispatch> parent;
    HRESULT before = S_OK;
    HRESULT after = S_OK;
    // Runs inside each announcement, after it is noted.
    std::function<void()> during;

private:
    HRESULT Announced(const char* kind, BSTR name, const VARIANT& value, HRESULT answer);
};

} // namespace ulvenic::testing
