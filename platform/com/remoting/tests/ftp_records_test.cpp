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
#include "ftpservice.h"
#include "loopback.h"

using namespace tessaly::com::remoting;
using sample::text;
using tessaly::com::view;

namespace {

class FtpRecords : public ::testing::Test {
protected:
    void SetUp() override {
        CComObject<sample::FtpService>* object = nullptr;
        ASSERT_EQ(CComObject<sample::FtpService>::CreateInstance(&object), S_OK);
        service.Attach(object);
        service->AddRef();
        auto channel = std::make_unique<loopback::LoopbackChannel>(static_cast<IVarnoQuarrine*>(service));
        ASSERT_EQ(createProxy(std::move(channel), IID_IVarnoQuarrine, reinterpret_cast<void**>(&proxy)),
                  S_OK);
    }

    CComPtr<CComObject<sample::FtpService>> service;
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
