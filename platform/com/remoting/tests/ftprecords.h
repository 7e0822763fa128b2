// Checks of the FTP service's records through any pointer to it, a proxy over a loopback channel or over the
// bus: properties in an array the service allocates and in the caller's array, users with their nested
// directories, filters with their text items. Call each inside ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "XBSDKLib_proxy.h"
#include "com/bstr.h"
#include "ftpservice.h"

namespace tessaly::com::remoting::sample {

inline void expectPropertiesCross(IVarnoQuarrine* ftp) {
    LONG count = 0;
    tagFTPPROPERTY* props = nullptr;
    ASSERT_EQ(ftp->GetAllProps(&count, &props), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(view(props[0].bstrPropName), u"Port");
    EXPECT_EQ(props[0].vValue.lVal, 21);
    EXPECT_EQ(props[1].vValue.vt, VT_BSTR);
    EXPECT_EQ(props[1].vValue.bstrVal, nullptr);
    EXPECT_EQ(props[1].lErr, 5);
    std::size_t n = 2;
    freeArray(props, n);

    // An empty name stays an empty text, a missing one stays missing.
    tagFTPPROPERTY asked[3] = {};
    asked[0].bstrPropName = text(u"Anonymous");
    asked[1].bstrPropName = text(u"");
    ASSERT_EQ(ftp->GetProps(3, asked), S_OK);
    EXPECT_EQ(view(asked[0].bstrPropName), u"Anonymous");
    ASSERT_NE(asked[1].bstrPropName, nullptr);
    EXPECT_EQ(asked[1].vValue.vt, VT_BOOL);
    EXPECT_EQ(asked[1].lErr, 1);
    EXPECT_EQ(asked[2].bstrPropName, nullptr);
    EXPECT_EQ(asked[2].vValue.vt, VT_BOOL);
    EXPECT_EQ(asked[2].lErr, 2);
    clearItems(asked, 3);
}

// The caller's records are freed before they are asked back: the service keeps copies.
inline void expectUsersCross(IVarnoQuarrine* ftp) {
    tagFTPDIR dirs[2] = {{text(u"/scans"), text(u"scans"), 3}, {text(u"/in"), nullptr, 1}};
    tagFTPUSER given[2] = {{text(u"alice"), text(u"s\u00e9cret"), 2, dirs},
                           {text(u"bob"), nullptr, 0, nullptr}};
    ASSERT_EQ(ftp->AddUsers(2, given), S_OK);
    // They point at arrays of their own: only their texts are freed here.
    clearItems(dirs, 2);
    given[0].rgDirs = nullptr;
    clearItems(given, 2);

    UINT count = 99;
    tagFTPUSER* users = nullptr;
    ASSERT_EQ(ftp->GetUsers(&count, &users), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(view(users[0].bstrPassword), u"s\u00e9cret");
    ASSERT_EQ(users[0].nSize, 2u);
    EXPECT_EQ(view(users[0].rgDirs[1].bstrDir), u"/in");
    EXPECT_EQ(view(users[0].rgDirs[0].bstrAlias), u"scans");
    EXPECT_EQ(users[0].rgDirs[0].perms, 3);
    EXPECT_EQ(users[0].rgDirs[1].bstrAlias, nullptr);
    EXPECT_EQ(users[1].bstrPassword, nullptr);
    EXPECT_EQ(users[1].rgDirs, nullptr);
    std::size_t n = count;
    freeArray(users, n);
}

inline void expectFiltersCross(IVarnoQuarrine* ftp) {
    BSTR items[3] = {text(u"*.pdf"), text(u""), nullptr};
    tagFTPFILTER filter{qvrFtpSecurityMode_Deny, qvrFtpFilterType_exts, 3, items};
    ASSERT_EQ(ftp->AddFTPFilters(&filter), S_OK);
    clearItems(items, 3);

    tagFTPFILTER back{};
    ASSERT_EQ(ftp->GetFTPFilters(qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny, &back), S_OK);
    EXPECT_EQ(back.mode, qvrFtpSecurityMode_Deny);
    ASSERT_EQ(back.nSize, 3u);
    EXPECT_EQ(view(back.bstrFilterItem[0]), u"*.pdf");
    ASSERT_NE(back.bstrFilterItem[1], nullptr);
    EXPECT_EQ(back.bstrFilterItem[2], nullptr);
    Wire<tagFTPFILTER>::clear(back);
    EXPECT_EQ(back.bstrFilterItem, nullptr);

    EXPECT_EQ(ftp->GetFTPFilters(qvrFtpFilterType_ips, qvrFtpSecurityMode_Deny, &back), S_FALSE);
    EXPECT_EQ(back.bstrFilterItem, nullptr);
}

// A record whose count disagrees with its array, or none at all, is refused before it leaves.
inline void expectBrokenFiltersRefused(IVarnoQuarrine* ftp) {
    tagFTPFILTER filter{qvrFtpSecurityMode_Allow, qvrFtpFilterType_ips, 2, nullptr};
    EXPECT_EQ(ftp->AddFTPFilters(&filter), E_POINTER);
    EXPECT_EQ(ftp->AddFTPFilters(nullptr), E_POINTER);
}

} // namespace tessaly::com::remoting::sample
