// CQVRPropertyBag: a small in-process property bag into which a category object saves its settings for one
// execution. Names are compared exactly; each value is a copy.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/objectroot.h"
#include "com/persist.h"

namespace draventh {

class CQVRPropertyBag : public CComObjectRootEx<CComMultiThreadModel>, public IPropertyBag {
public:
    BEGIN_COM_MAP(CQVRPropertyBag)
    COM_INTERFACE_ENTRY(IPropertyBag)
    END_COM_MAP()

    // A new, empty bag.
    static CComPtr<IPropertyBag> Create();

    // E_INVALIDARG for a null name or value, E_FAIL for a name the bag does not hold; else a copy of the
    // value.
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override;
    // E_INVALIDARG for a null name or value; a value of the same name is replaced.
    HRESULT Write(LPCOLESTR name, VARIANT* value) override;

private:
    std::mutex mutex_; // filled on the flow's thread, read on the worker's
    std::map<std::u16string, CComVariant> values_;
};

} // namespace draventh
