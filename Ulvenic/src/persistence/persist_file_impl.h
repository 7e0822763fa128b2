// CXBPersistFileImpl<T>: IPersistFile (and through it IPersist) of a document object that has a data file
// of its own. T is the owner of the file's content (DataFileOwner); its class id is the file's class.
#pragma once

#include "com/persist.h"
#include "persistence/data_file.h"

namespace ulvenic {

template <class T>
class CXBPersistFileImpl : public IPersistFile, public DataFileOwner {
public:
    // IPersist, IPersistFile
    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid)
            return E_FAIL;
        *clsid = T::GetObjectCLSID();
        return S_OK;
    }
    // Nothing makes the object clean.
    HRESULT IsDirty() override { return S_OK; }
    HRESULT Load(LPCOLESTR name, DWORD) override { return file_.Load(name, *this); }
    HRESULT Save(LPCOLESTR name, BOOL remember) override { return file_.Save(name, remember, *this); }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT GetCurFile(LPOLESTR* name) override { return file_.GetCurFile(name); }

protected:
    ~CXBPersistFileImpl() = default;

private:
    CDataFile file_{T::GetObjectCLSID()};
};

} // namespace ulvenic
