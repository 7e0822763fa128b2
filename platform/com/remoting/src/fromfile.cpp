/*
 * Creates an object of the given class, or of the class GetClassFile finds for the file, loads the
 * file through IPersistFile and then asks the object for each interface in results.
 */
#include "com/remoting/fromfile.h"

#include "com/comptr.h"
#include "com/errorinfo.h"
#include "com/persist.h"
#include "storage/compound_file.h"

HRESULT CoGetInstanceFromFile(COSERVERINFO*, CLSID* clsid, IUnknown* outer, DWORD context, DWORD mode,
                              OLECHAR* name, DWORD count, MULTI_QI* results) {
    if (!name || !results || count == 0)
        return E_INVALIDARG;
    // Entries are reset before anything else can fail, so an early return leaves no stale pointer
    // in them.
    for (DWORD i = 0; i < count; ++i) {
        if (!results[i].pIID)
            return E_INVALIDARG;
        results[i].pItf = nullptr;
        results[i].hr = E_NOINTERFACE;
    }
    if (outer)
        return CLASS_E_NOAGGREGATION;
    CLSID cls{};
    HRESULT hr = clsid ? S_OK : GetClassFile(name, &cls);
    if (FAILED(hr))
        return hr;
    CComPtr<IPersistFile> file;
    hr = CoCreateInstance(clsid ? *clsid : cls, nullptr, context, IID_IPersistFile,
                          reinterpret_cast<void**>(&file));
    if (FAILED(hr))
        return hr;
    const HRESULT loaded = file->Load(name, mode);
    if (FAILED(loaded))
        return loaded;
    DWORD got = 0;
    for (DWORD i = 0; i < count; ++i) {
        results[i].hr = file->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
        if (SUCCEEDED(results[i].hr))
            ++got;
    }
    // One interface is enough to succeed: 2 of 3 give CO_S_NOTALLINTERFACES, while 3 of 3 give the
    // code Load returned.
    if (got == 0)
        return E_NOINTERFACE;
    return got < count ? CO_S_NOTALLINTERFACES : loaded;
}
