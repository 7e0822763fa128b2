// The records of the FTP receive service cross processes whole: properties with VARIANT values, users with
// their nested directories, filters with their text items, and the arrays the service allocates.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "XBSDKLib_proxy.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/remoting/proxymanager.h"
#include "loopback.h"

using namespace tessaly::com::remoting;
using tessaly::com::view;

namespace {

BSTR text(const char16_t* s) {
    return SysAllocString(s);
}

// A service holding its users and filters as they were last given.
class Service : public CComObjectRootEx<CComMultiThreadModel>, public IVarnoQuarrine {
public:
    BEGIN_COM_MAP(Service)
    COM_INTERFACE_ENTRY(IVarnoQuarrine)
    END_COM_MAP()

    ~Service() {
        std::size_t n = users.size();
        clearItems(users.data(), n);
        Wire<tagFTPFILTER>::clear(filter);
    }

    std::vector<tagFTPUSER> users;
    tagFTPFILTER filter{};

    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT Status(QvrServiceStatus* status) override {
        *status = ServiceStopped;
        return S_OK;
    }
    HRESULT SetProps(LONG, tagFTPPROPERTY*) override { return S_OK; }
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
            VariantClear(&props[i].vValue);
            props[i].vValue.vt = VT_BOOL;
            props[i].vValue.boolVal = VARIANT_TRUE;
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
    HRESULT AddUsers(UINT count, tagFTPUSER* given) override {
        // Kept by deep copy: what a stub decoded goes when the call ends.
        Codec codec;
        for (UINT i = 0; i < count; ++i) {
            Value v;
            Wire<tagFTPUSER>::put(codec, given[i], v);
            tagFTPUSER copy{};
            Wire<tagFTPUSER>::get(codec, v.get(), copy);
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
            Wire<tagFTPUSER>::put(codec, users[i], v);
            Wire<tagFTPUSER>::get(codec, v.get(), (*out)[i]);
        }
        *count = static_cast<UINT>(users.size());
        return S_OK;
    }
    HRESULT AddFTPFilters(tagFTPFILTER* given) override {
        Codec codec;
        Value v;
        Wire<tagFTPFILTER>::put(codec, *given, v);
        Wire<tagFTPFILTER>::clear(filter);
        return Wire<tagFTPFILTER>::get(codec, v.get(), filter);
    }
    HRESULT RemoveFTPFilters(tagFTPFILTER*) override { return E_NOTIMPL; }
    HRESULT GetFTPFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, tagFTPFILTER* out) override {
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

class FtpRecords : public ::testing::Test {
protected:
    void SetUp() override {
        CComObject<Service>* object = nullptr;
        ASSERT_EQ(CComObject<Service>::CreateInstance(&object), S_OK);
        service.Attach(object);
        service->AddRef();
        auto channel = std::make_unique<loopback::LoopbackChannel>(static_cast<IVarnoQuarrine*>(service));
        ASSERT_EQ(createProxy(std::move(channel), IID_IVarnoQuarrine, reinterpret_cast<void**>(&proxy)),
                  S_OK);
    }

    CComPtr<CComObject<Service>> service;
    CComPtr<IVarnoQuarrine> proxy;
};

} // namespace

TEST_F(FtpRecords, PropertiesComeBackInTheArrayTheServiceAllocated) {
    LONG count = 0;
    tagFTPPROPERTY* props = nullptr;
    ASSERT_EQ(proxy->GetAllProps(&count, &props), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(view(props[0].bstrPropName), u"Port");
    EXPECT_EQ(props[0].vValue.lVal, 21);
    EXPECT_EQ(props[1].vValue.vt, VT_BSTR);
    EXPECT_EQ(props[1].vValue.bstrVal, nullptr);
    EXPECT_EQ(props[1].lErr, 5);
    std::size_t n = 2;
    freeArray(props, n);

    tagFTPPROPERTY asked[2] = {};
    asked[0].bstrPropName = text(u"Anonymous");
    asked[1].bstrPropName = text(u"");
    ASSERT_EQ(proxy->GetProps(2, asked), S_OK);
    EXPECT_EQ(view(asked[0].bstrPropName), u"Anonymous");
    ASSERT_NE(asked[1].bstrPropName, nullptr);
    EXPECT_EQ(asked[1].vValue.vt, VT_BOOL);
    EXPECT_EQ(asked[1].lErr, 1);
    clearItems(asked, 2);
}

TEST_F(FtpRecords, UsersWithNestedDirectoriesTravelBothWays) {
    tagFTPDIR dirs[2] = {{text(u"/scans"), text(u"scans"), 3}, {text(u"/in"), nullptr, 1}};
    tagFTPUSER given[2] = {{text(u"alice"), text(u"s\u00e9cret"), 2, dirs},
                           {text(u"bob"), nullptr, 0, nullptr}};
    ASSERT_EQ(proxy->AddUsers(2, given), S_OK);
    ASSERT_EQ(service->users.size(), 2u);
    EXPECT_EQ(view(service->users[0].rgDirs[1].bstrDir), u"/in");

    UINT count = 99;
    tagFTPUSER* users = nullptr;
    ASSERT_EQ(proxy->GetUsers(&count, &users), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(view(users[0].bstrPassword), u"s\u00e9cret");
    ASSERT_EQ(users[0].nSize, 2u);
    EXPECT_EQ(view(users[0].rgDirs[0].bstrAlias), u"scans");
    EXPECT_EQ(users[0].rgDirs[0].perms, 3);
    EXPECT_EQ(users[0].rgDirs[1].bstrAlias, nullptr);
    EXPECT_EQ(users[1].bstrPassword, nullptr);
    EXPECT_EQ(users[1].rgDirs, nullptr);
    std::size_t n = count;
    freeArray(users, n);
    // The caller's records point at arrays of its own: only their texts are freed here.
    clearItems(dirs, 2);
    given[0].rgDirs = nullptr;
    clearItems(given, 2);
}

TEST_F(FtpRecords, FiltersWithTheirItems) {
    BSTR items[3] = {text(u"*.pdf"), text(u""), nullptr};
    tagFTPFILTER filter{qvrFtpSecurityMode_Deny, qvrFtpFilterType_exts, 3, items};
    ASSERT_EQ(proxy->AddFTPFilters(&filter), S_OK);

    tagFTPFILTER back{};
    ASSERT_EQ(proxy->GetFTPFilters(qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny, &back), S_OK);
    EXPECT_EQ(back.mode, qvrFtpSecurityMode_Deny);
    ASSERT_EQ(back.nSize, 3u);
    EXPECT_EQ(view(back.bstrFilterItem[0]), u"*.pdf");
    ASSERT_NE(back.bstrFilterItem[1], nullptr);
    EXPECT_EQ(back.bstrFilterItem[2], nullptr);
    Wire<tagFTPFILTER>::clear(back);
    clearItems(items, 3);
    EXPECT_EQ(back.bstrFilterItem, nullptr);

    EXPECT_EQ(proxy->GetFTPFilters(qvrFtpFilterType_ips, qvrFtpSecurityMode_Deny, &back), S_FALSE);
    EXPECT_EQ(back.bstrFilterItem, nullptr);
}

TEST_F(FtpRecords, ARecordWhoseCountDisagreesIsRefusedOnTheWayOut) {
    tagFTPFILTER filter{qvrFtpSecurityMode_Allow, qvrFtpFilterType_ips, 2, nullptr};
    EXPECT_EQ(proxy->AddFTPFilters(&filter), E_POINTER);
    EXPECT_EQ(proxy->AddFTPFilters(nullptr), E_POINTER);
}
