// Validation and identity: the identity rule as a table, and ValidateCopier and put_ip through the test's
// stand-in validator against the pages simulated copiers serve.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "com/guidtext.h"
#include "driver/copier_identity.h"
#include "driver_fixture.h"
#include "os/folders.h"
#include "standin_validator.h"
#include "testsupport/copier_sim.h"

namespace mirelto {
namespace {

using testing::CopierXml;
using testing::PageText;

// One case of the identity rule: the kind setting, the three values a copier reports, and the
// identity expected from them at address 10.0.0.9.
struct IdentityRow {
    const char* kind;
    const char* serial;
    const char* model;
    const char* mac;
    const char* expected;
};

// "MAC" and "IP" choose their value in either letter case; any other kind in the table, the empty
// one included, means serial number plus model. If the serial is unusable, the MAC address takes
// over. Blanks, tabs and line ends are dropped and the rest is form-encoded: "99999" falls back to
// 00:11:22:33:44:55 and gives 00%3A11%3A22%3A33%3A44%3A55.
TEST(CopierIdentity, TheKindChoosesTheIdentityWithoutBlanksAndFormEncoded) {
    const IdentityRow rows[] = {
        {"SN", "A1234", "K-200", "00:11:22:33:44:55", "A1234K-200"},
        {"", "A1234", "K 200", "00:11:22:33:44:55", "A1234K200"},
        {"sn", "A1 2\t3\n4", "K", "m", "A1234K"},
        {"SN", "99999", "K-200", "00:11:22:33:44:55", "00%3A11%3A22%3A33%3A44%3A55"},
        {"SN", "yyyy", "K-200", "AB", "AB"},
        {"SN", "", "K-200", "AB", "AB"},
        {"SN", "00000001", "K", "AB", "00000001K"},
        {"SN", "AAAA", "K+1", "AB", "AAAAK%2B1"},
        {"MAC", "A1234", "K-200", "00 11 22", "001122"},
        {"mac", "A1234", "K-200", "AB", "AB"},
        {"IP", "A1234", "K-200", "AB", "10.0.0.9"},
        {"ip", "A1234", "K-200", "AB", "10.0.0.9"},
        {"name", "A1234", "O'K", "AB", "A1234O%27K"},
    };
    for (const IdentityRow& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + "/" + row.serial);
        ValidationRecord record{};
        // The record only borrows the buffers of these strings, so they are named variables that
        // live until MakeCopierId has returned.
        const CComBSTR serial(std::string_view(row.serial)), model(std::string_view(row.model)),
            mac(std::string_view(row.mac));
        record.serialNumber = serial.m_str;
        record.model = model.m_str;
        record.macAddress = mac.m_str;
        EXPECT_EQ(QVR::MakeCopierId(record, "10.0.0.9", row.kind), row.expected);
    }
}

// Without the third argument the result is the same as for "SN". The MAC address stays null in
// this record, as a usable serial needs no fallback.
TEST(CopierIdentity, ThisProcessUsesTheSerialNumberWithoutASetting) {
    ValidationRecord record{};
    const CComBSTR serial(u"A1234"), model(u"K-200");
    record.serialNumber = serial.m_str;
    record.model = model.m_str;
    EXPECT_EQ(QVR::MakeCopierId(record, "10.0.0.9"), "A1234K-200");
}

// The empty text is unusable too, and X and Y count in either letter case. One differing character
// is enough to make a serial usable, as in "00000001", and so is the repetition of another letter,
// as in "AAAA".
TEST(CopierIdentity, SerialsOfOneDigitOrXOrYAloneAreUnusable) {
    for (const char* serial : {"", "0000000", "9", "99999", "yyyy", "XXX", "x"})
        EXPECT_FALSE(QVR::IsSerialUsable(serial)) << serial;
    for (const char* serial : {"00000001", "AAAA", "A1234", "xy", "Z"})
        EXPECT_TRUE(QVR::IsSerialUsable(serial)) << serial;
}

// Copiers of the simulator serving variants of the UTF-8 test page: "first" serial A1234 and MAC
// 00:11:22:33:44:55, "other" serial B5678, "foreign" a page of no driver (halvern "closed").
class Validation : public testing::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        sim = std::make_unique<tessaly::testing::CopierSimulator>(
            folder.path() / "sim", std::vector<std::string>{"first", "other", "foreign"});
        // The test page is changed in two places: a MAC address is added after the serial, and the
        // location becomes "Hall 3". Install stores the unchanged page, so "Hall 3" in the stored
        // copy can only come from this copier.
        Serve("first",
              {{"sn=\"A1234\"", "sn=\"A1234\" mac=\"00:11:22:33:44:55\""}, {"Étage 2, côté est", "Hall 3"}});
        Serve("other", {{"sn=\"A1234\"", "sn=\"B5678\" mac=\"00:11:22:33:44:66\""}});
        Serve("foreign", {{"halvern=\"open\"", "halvern=\"closed\""}});
    }
    void TearDown() override {
        // The base cleans up first, while the simulated copiers can still answer.
        DriverFixture::TearDown();
        sim.reset();
    }

    // Writes a variant of the test page and has the named copier serve it. Each change replaces
    // the first occurrence of its text.
    void Serve(const std::string& name, const std::vector<std::pair<std::string, std::string>>& changes) {
        std::ifstream in(std::string(MIRELTO_TEST_PAGES) + "/copier_utf8.xml", std::ios::binary);
        std::stringstream page;
        page << in.rdbuf();
        std::string text = page.str();
        for (const auto& [from, to] : changes) {
            const std::size_t at = text.find(from);
            // Without this check an edit of the test page could leave a variant equal to the
            // original, and the tests would compare the wrong thing unnoticed.
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        const std::filesystem::path file = folder.path() / (name + ".xml");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the simulator is given its path.
        std::ofstream(file, std::ios::binary) << text;
        sim->page(name, file);
    }
    std::string Address(const std::string& name) const { return sim->copier(name).address; }
    // A copier element at the address with the identity and the validator, its page the unchanged one.
    void Install(const std::string& ip, std::string_view attributes) {
        // A fatal failure leaves only the function it occurs in, so it is passed on here, and
        // callers wrap Install in the same macro.
        ASSERT_NO_FATAL_FAILURE(Load(CopierXml(ip, PageText("copier_utf8.xml"), attributes)));
        ASSERT_EQ(Bind(ip, driver), S_OK);
    }
    std::string Of(std::string_view xpath) const { return Text("//copier/" + std::string(xpath)); }
    // The attribute that names the class ValidateCopier creates; tests leave it out or spoil it to
    // see what happens without a validator.
    static std::string Guidval() {
        return "guidval=\"" + tessaly::com::formatGuid(testing::CLSID_StandInValidator) + "\"";
    }

    // Members are destroyed in reverse order: the driver goes before the validator's registration,
    // and the folder with the served pages goes last.
    tessaly::os::PrivateTempFolder folder;
    std::unique_ptr<tessaly::testing::CopierSimulator> sim;
    testing::StandInValidatorRegistration validator;
    CComPtr<IVarnoXBCopier> driver;
};

// The page reports serial A1234 and model K-200, which together make the id of the element, so the
// address is accepted and the element rewritten from the page.
TEST_F(Validation, TheSameCopierIsValidatedAndItsDescriptionReloaded) {
    ASSERT_NO_FATAL_FAILURE(Install(Address("first"), "id=\"A1234K-200\" " + Guidval()));
    EXPECT_EQ(driver->ValidateCopier(CComBSTR(std::string_view(Address("first")))), S_OK);
    EXPECT_EQ(Of("validated"), "true");
    EXPECT_NE(Of("configxml").find("Hall 3"), std::string::npos);
    EXPECT_EQ(Of("properties/property[@name='location']/value"), "Hall%203") << "stored escaped";
    EXPECT_EQ(Of("properties/property[@name='serialno']/value"), "A1234");
    const auto requests = sim->requests();
    // One request is enough for the check and the reload: the description is taken from the page
    // the validator fetched.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].copier, "first");
    EXPECT_EQ(requests[0].path, "/copier_xml.html");
}

// The element's id equals its mac attribute, and so the MAC address is compared in place of serial
// and model. "first" reports the same address, while that of "other" ends in 66 and is refused.
TEST_F(Validation, AnIdentityThatIsTheMacAddressComparesTheReportedMac) {
    ASSERT_NO_FATAL_FAILURE(
        Install(Address("first"), "id=\"00:11:22:33:44:55\" mac=\"00:11:22:33:44:55\" " + Guidval()));
    EXPECT_EQ(driver->ValidateCopier(CComBSTR(std::string_view(Address("first")))), S_OK);
    EXPECT_EQ(driver->ValidateCopier(CComBSTR(std::string_view(Address("other")))),
              TLB_QVR_E_IPNOTSAMEDEVICE);
}

TEST_F(Validation, RefusalsWriteNothing) {
    ASSERT_NO_FATAL_FAILURE(Install(Address("first"), "id=\"A1234K-200\" " + Guidval()));
    // Kept for comparison after each refusal, as the stored page must stay the same to the last
    // character.
    const std::string before = Of("configxml");
    const struct {
        std::string address;
        HRESULT expected;
    } rows[] = {
        {Address("other"), TLB_QVR_E_IPNOTSAMEDEVICE},
        {Address("foreign"), TLB_QVR_E_IPNOTOFTHISTYPE},
        {"127.0.0.250", E_FAIL},
        {std::string(260, '1'), E_INVALIDARG},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address.substr(0, 20));
        EXPECT_EQ(driver->ValidateCopier(CComBSTR(std::string_view(row.address))), row.expected);
        EXPECT_FALSE(Node("//copier/validated"));
        EXPECT_EQ(Of("configxml"), before);
    }
    // The two requests are those to "other" and "foreign". The third address belongs to no
    // simulated copier, and the long one is refused before anything is fetched.
    EXPECT_EQ(sim->requests().size(), 2u) << "no validator for the address of 260 characters";
}

// A missing, an empty and an unreadable guidval all end alike: the call fails, the element is not
// marked as validated and no page is requested.
TEST_F(Validation, WithoutAValidatorClassNothingIsCreated) {
    for (const char* guidval : {"", "guidval=\"\"", "guidval=\"not a class\""}) {
        SCOPED_TRACE(guidval);
        ASSERT_NO_FATAL_FAILURE(Install(Address("first"), std::string("id=\"A1234K-200\" ") + guidval));
        const HRESULT hr = driver->ValidateCopier(CComBSTR(std::string_view(Address("first"))));
        EXPECT_TRUE(FAILED(hr));
        CComPtr<IValidator> none;
        // The expected code is obtained by creating GUID_NULL directly, so the test does not fix a
        // particular error but asks for the one COM itself gives for the null class.
        EXPECT_EQ(hr, CoCreateInstance(GUID_NULL, nullptr, CLSCTX_ALL, IID_IValidator,
                                       reinterpret_cast<void**>(&none)));
        EXPECT_FALSE(Node("//copier/validated"));
    }
    EXPECT_TRUE(sim->requests().empty());
}

// The element starts at the address of "other" with the identity of "first", so of the addresses
// tried only that of "first" can match.
TEST_F(Validation, PutIpTakesOnlyAnAddressWhereTheCopierValidates) {
    ASSERT_NO_FATAL_FAILURE(Install(Address("other"), "id=\"A1234K-200\" " + Guidval()));
    // The order matters: the accepted address comes last, because the rows before it expect the
    // element to keep the address it started with.
    const struct {
        std::string address;
        HRESULT expected;
    } rows[] = {
        {"copier.lan", TLB_QVR_E_INVALIDIPFORMAT},
        {Address("foreign"), TLB_QVR_E_IPNOTOFTHISTYPE},
        {"127.0.0.250", E_FAIL},
        {Address("first"), S_OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(driver->put_ip(CComBSTR(std::string_view(row.address))), row.expected);
        EXPECT_EQ(Text("//copier/@ip"), row.expected == S_OK ? Address("first") : Address("other"));
    }
    EXPECT_EQ(Of("validated"), "true");
}

// The copier at this address reports serial B5678, so validating against A1234K-200 fails, and the
// status stored as ONLINE has to be replaced.
TEST_F(Validation, ADnsReadThatFailsToValidateAgainLeavesTheStatusUnknown) {
    const std::string ip = Address("other");
    ASSERT_NO_FATAL_FAILURE(Load(CopierXml(ip, PageText("copier_utf8.xml"), "id=\"A1234K-200\" " + Guidval(),
                                           "<status persist=\"false\">ONLINE</status>") +
                                 "<copiers name=\"list1\"><copieritem id=\"A1234K-200\"/></copiers>"));
    std::vector<std::string> announced;
    // The key is the name of the copiers list that holds this copier's id, which is how the
    // announcement finds the collection.
    state.registered[u"list1"] = testing::MakeAnnouncedCollection(announced);
    ASSERT_EQ(Bind(ip, driver), S_OK);
    CComVariant server;
    VARIANT_BOOL resolves = VARIANT_FALSE;
    // VARIANT_TRUE asks for a new validation before the read. The result of the call is not
    // checked, as the test is about what it leaves behind.
    driver->get_DNSPrimary(VARIANT_TRUE, &server, &resolves);
    EXPECT_EQ(Of("status"), "UNKNOWN");
    // Exactly one announcement is expected, with the copier's address and 3 as the code of the
    // unknown status.
    EXPECT_EQ(announced, std::vector<std::string>{ip + " 3"});
    EXPECT_FALSE(Node("//copier/validated"));
}

} // namespace
} // namespace mirelto
