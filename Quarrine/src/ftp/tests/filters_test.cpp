/*
 * Checks the address and extension filters, the parsing of text settings and the TLS cipher list
 * without starting a server. The filter tests keep changing the mode and lists of one object, so
 * an expectation depends on the steps before it and their order matters. The settings and cipher
 * tests likewise reuse one ServerSettings and look at how bad input is refused or corrected.
 */
#include <gtest/gtest.h>

#include "ftp/security_manager.h"
#include "ftp/settings.h"
#include "ftp/tls.h"

using namespace tessaly::ftp;

TEST(CSecurityManager, PassesEverythingWhenFresh) {
    CFTPLogger log;
    CSecurityManager s(log);
    EXPECT_TRUE(s.IsIPAddressAllowed("192.168.0.10"));
    EXPECT_TRUE(s.IsUploadAllowed("EXE"));
}

TEST(CSecurityManager, AppliesEachModeToItsList) {
    CFTPLogger log;
    CSecurityManager s(log);
    const std::vector<std::string> two{"192.168.0.10", "192.168.0.11"}, excluded{"192.168.0.11"};
    s.Load(qvrFtpFilterType_ips, &two, &excluded);
    EXPECT_TRUE(s.IsIPAddressAllowed("192.168.0.10"));
    EXPECT_FALSE(s.IsIPAddressAllowed("192.168.0.12"));
    s.ipMode = qvrFtpSecurityMode_Deny;
    EXPECT_TRUE(s.IsIPAddressAllowed("192.168.0.12"));
    EXPECT_FALSE(s.IsIPAddressAllowed("192.168.0.11"));
    // A value that is neither mode refuses addresses. The extension filter does the opposite
    // further down and lets even EXE through.
    s.ipMode = 2;
    EXPECT_FALSE(s.IsIPAddressAllowed("192.168.0.10"));
    // Addresses are compared as text, so the zero-padded form doesn't match the stored entry.
    EXPECT_FALSE(s.RemoveAllowedIPAddress("192.168.000.010"));
    EXPECT_TRUE(s.RemoveAllowedIPAddress("192.168.0.10"));

    const std::vector<std::string> pdf{"PDF"}, exe{"EXE"};
    s.Load(qvrFtpFilterType_exts, &pdf, &exe);
    EXPECT_TRUE(s.IsUploadAllowed("pdf"));
    EXPECT_FALSE(s.IsUploadAllowed("TIF"));
    s.extMode = qvrFtpSecurityMode_Deny;
    EXPECT_TRUE(s.IsUploadAllowed("TIF"));
    EXPECT_FALSE(s.IsUploadAllowed("exe"));
    s.extMode = 2;
    EXPECT_TRUE(s.IsUploadAllowed("EXE"));
    s.extMode = qvrFtpSecurityMode_Allow;
    s.Load(qvrFtpFilterType_exts, nullptr, nullptr);
    EXPECT_FALSE(s.IsUploadAllowed("PDF")) << "no allowed list refuses every upload";
}

TEST(CSecurityManager, IgnoresTheWildcardInDenyMode) {
    CFTPLogger log;
    CSecurityManager s(log);
    s.extMode = qvrFtpSecurityMode_Deny;
    // The two queries differ in this mode: IsExtAllowed is false for TIF before anything is
    // excluded, while IsUploadAllowed passes TIF at the end, with the excluded list empty again.
    EXPECT_FALSE(s.IsExtAllowed("TIF"));
    s.AddExcludedExtension("tif");
    EXPECT_FALSE(s.IsUploadAllowed("TIF"));
    EXPECT_FALSE(s.RemoveExcludedExtension("TIFF"));
    EXPECT_TRUE(s.RemoveExcludedExtension("TIF")) << "extensions compare without case";
    EXPECT_TRUE(s.IsUploadAllowed("TIF"));
    EXPECT_TRUE(s.Get(qvrFtpFilterType_exts).excluded.empty());
}

TEST(Settings, RefusesUnknownKeysAndBadValues) {
    ServerSettings s;
    ApplySetting(s, "port", "2121");
    ApplySetting(s, "tls_min_version", "1.0");
    // A log size below 600000 is no error; the setting simply ends up at 600000.
    ApplySetting(s, "log_size", "500000");
    EXPECT_EQ(s.port, 2121);
    EXPECT_EQ(s.tlsFloor, TlsFloor::Tls10);
    EXPECT_EQ(s.logMaxSize, 600000);
    EXPECT_THROW(ApplySetting(s, "colour", "blue"), std::invalid_argument);
    EXPECT_THROW(ApplySetting(s, "port", "21x"), std::invalid_argument);
    // Flags are strict here: "TRUE" throws, whereas the document reader takes it as false.
    EXPECT_THROW(ApplySetting(s, "keeporiginal", "TRUE"), std::invalid_argument);
    EXPECT_THROW(ApplySetting(s, "tls_min_version", "0.9"), std::invalid_argument);
    // Adding or removing a setting means changing this count.
    EXPECT_EQ(SettingsTable().size(), 19u);
    // The greeting and goodbye texts are the server's own.
    EXPECT_THROW(ApplySetting(s, "welcome_text", "Hello"), std::invalid_argument);
    EXPECT_THROW(ApplySetting(s, "goodbye_text", "Ciao"), std::invalid_argument);
    // 70000 is above 65535, the highest TCP port.
    EXPECT_THROW(ApplySetting(s, "pasv_max_port", "70000"), std::invalid_argument);
}

TEST(CipherList, NarrowsButNeverWidens) {
    ServerSettings s;
    EXPECT_EQ(EffectiveCipherList(s), kDefaultCipherList);
    // Asks for the widest list OpenSSL can give, at its lowest security level. The weak families
    // must still be filtered out.
    s.cipherList = "ALL:@SECLEVEL=0";
    const std::string all = EffectiveCipherList(s);
    for (const char* weak : {"DES-CBC3", "RC4", "NULL", "EXP", "MD5", "ADH", "PSK"})
        EXPECT_EQ(all.find(weak), std::string::npos) << weak << " in " << all;
    s.cipherList = "ECDHE-RSA-AES128-GCM-SHA256";
    EXPECT_EQ(EffectiveCipherList(s), "ECDHE-RSA-AES128-GCM-SHA256");
    // Nothing is left once the weak ciphers are removed. That throws and doesn't fall back to the
    // default list.
    s.cipherList = "3DES:DES:EXP";
    EXPECT_THROW(EffectiveCipherList(s), std::runtime_error);
}
