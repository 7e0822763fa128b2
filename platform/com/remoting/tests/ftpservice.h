// The FTP receive service of the record tests: it holds its users and filters as they were last given, and
// answers properties and arrays it allocates.
#pragma once

#include <vector>

#include "XBSDKLib_proxy.h"
#include "com/comobject.h"

namespace tessaly::com::remoting::sample {

// A null pointer gives a null BSTR, while u"" gives an allocated empty one. The record checks rely
// on that difference. The result belongs to the caller.
inline BSTR text(const char16_t* s) {
    return SysAllocString(s);
}

class FtpService : public CComObjectRootEx<CComMultiThreadModel>, public IVarnoQuarrine {
public:
    BEGIN_COM_MAP(FtpService)
    COM_INTERFACE_ENTRY(IVarnoQuarrine)
    END_COM_MAP()

    ~FtpService() {
        // The vector frees only the records themselves, so the texts and directories they point at
        // are given back first.
        std::size_t n = users.size();
        clearItems(users.data(), n);
        Wire<tagFTPFILTER>::clear(filter);
    }

    // Public, so that a test can inspect what arrived without another call through the proxy.
    std::vector<tagFTPUSER> users;
    tagFTPFILTER filter{};

    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT Status(QvrServiceStatus* status) override {
        *status = ServiceStopped;
        return S_OK;
    }
    HRESULT SetProps(LONG, tagFTPPROPERTY*) override { return S_OK; }
    // The caller takes over the array and its texts. The second record pairs a null text value
    // with error 5, so that a missing text inside a VARIANT and an error per record are both
    // carried across.
    HRESULT GetAllProps(LONG* count, tagFTPPROPERTY** props) override {
        allocArray(2, *props);
        (*props)[0].bstrPropName = text(u"Port");
        (*props)[0].vValue.vt = VT_I4;
        (*props)[0].vValue.lVal = 21;
        (*props)[1].bstrPropName = text(u"Banner");
        (*props)[1].vValue.vt = VT_BSTR;
        (*props)[1].vValue.bstrVal = nullptr;
        (*props)[1].lErr = 5;
        *count = 2;
        return S_OK;
    }
    HRESULT GetProps(LONG count, tagFTPPROPERTY* props) override {
        for (LONG i = 0; i < count; ++i) {
            // Clears the old value while vt still tells what it holds. Overwriting the type first
            // would leak a text.
            VariantClear(&props[i].vValue);
            props[i].vValue.vt = VT_BOOL;
            props[i].vValue.boolVal = VARIANT_TRUE;
            // The index shows that the records kept their order: three records come back with
            // errors 0, 1 and 2. Their names are left as they came.
            props[i].lErr = i;
        }
        return S_OK;
    }
    HRESULT IsInitialized(QvrFtpInitState* state) override {
        *state = qvrFtpInitialized;
        return S_OK;
    }
    HRESULT IsOveridable(LONG* value) override {
        *value = 1;
        return S_OK;
    }
    // New users are added behind those already kept, so a second call does not replace the first.
    HRESULT AddUsers(UINT count, tagFTPUSER* given) override {
        // Kept by deep copy: what a stub decoded goes when the call ends.
        Codec codec;
        for (UINT i = 0; i < count; ++i) {
            Value v;
            // Encoding and then decoding into an empty record gives new texts and a new directory
            // array, which share nothing with the caller's.
            Wire<tagFTPUSER>::put(codec, given[i], v);
            tagFTPUSER copy{};
            Wire<tagFTPUSER>::get(codec, v.get(), copy);
            // This copies the pointers only. The vector's record now owns what they point at, so
            // the local one must not be cleared.
            users.push_back(copy);
        }
        return S_OK;
    }
    HRESULT RemoveUsers(UINT, tagFTPUSER*) override { return E_NOTIMPL; }
    HRESULT GetUsers(UINT* count, tagFTPUSER** out) override {
        allocArray(users.size(), *out);
        Codec codec;
        for (std::size_t i = 0; i < users.size(); ++i) {
            Value v;
            // The caller gets copies of its own and can free them without touching the users kept
            // here.
            Wire<tagFTPUSER>::put(codec, users[i], v);
            Wire<tagFTPUSER>::get(codec, v.get(), (*out)[i]);
        }
        *count = static_cast<UINT>(users.size());
        return S_OK;
    }
    HRESULT AddFTPFilters(tagFTPFILTER* given) override {
        Codec codec;
        Value v;
        // The new filter is encoded before the old one is cleared, and the old one is cleared
        // before get writes over its pointers, which would otherwise leak.
        Wire<tagFTPFILTER>::put(codec, *given, v);
        Wire<tagFTPFILTER>::clear(filter);
        return Wire<tagFTPFILTER>::get(codec, v.get(), filter);
    }
    HRESULT RemoveFTPFilters(tagFTPFILTER*) override { return E_NOTIMPL; }
    HRESULT GetFTPFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, tagFTPFILTER* out) override {
        // One filter is kept, and both its type and mode have to match. With an exts/Deny filter
        // kept, asking for ips/Deny gives S_FALSE and leaves the caller's record untouched.
        if (type != filter.Type || mode != filter.mode)
            return S_FALSE;
        Codec codec;
        Value v;
        Wire<tagFTPFILTER>::put(codec, filter, v);
        return Wire<tagFTPFILTER>::get(codec, v.get(), *out);
    }
    HRESULT SetFilterSecurityMode(QvrFtpFilterType, QvrFtpSecurityMode) override { return S_OK; }
    HRESULT GetFilterSecurityMode(QvrFtpFilterType, QvrFtpSecurityMode* mode) override {
        *mode = qvrFtpSecurityMode_Deny;
        return S_OK;
    }
    HRESULT StartPeriodicProfileUpdate(BSTR) override { return S_OK; }
    HRESULT UpdateProfileNow() override { return S_OK; }
};

} // namespace tessaly::com::remoting::sample
