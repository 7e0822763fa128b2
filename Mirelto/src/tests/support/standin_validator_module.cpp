// The library of the test's stand-in validator, for the server's process: its one class object.
#include "com/module.h"
#include "standin_validator.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid != mirelto::testing::CLSID_StandInValidator)
        return CLASS_E_CLASSNOTAVAILABLE;
    return mirelto::testing::GetStandInValidatorClassObject(riid, ppv);
}

extern "C" HRESULT DllCanUnloadNow() {
    return S_FALSE;
}
