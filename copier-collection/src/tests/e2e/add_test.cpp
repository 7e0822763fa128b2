// Add in the server's process against simulated copiers: the XML-page and the web-service copier added
// synchronously and asynchronously, bound to their drivers and saved with the layout the drivers read; a
// host name; what no validator accepts or what the library does not serve, leaving nothing behind; Cancel
// and the cookies.
#include <gtest/gtest.h>

#include <set>

#include "com/guidtext.h"
#include "registry_values.h"
#include "simulated_copiers.h"
#include "validation/discovery_classes.h"

namespace quellin::testing {
namespace {

// The class expected of the web-service copier's driver, in the braced form that serves both as
// the GUID attribute's value and as part of a registry key path.
constexpr char kCprMfpifGuid[] = "{BD02014F-E1AB-4323-AC25-E67B89795924}";

std::string CopierPath(const std::string& ip) {
    return "/casperon/copierdata/copier[@ip='" + ip + "']";
}

// The result as a signed decimal number, which is how the sink's event text holds it:
// E_INVALIDARG, 0x80070057, becomes -2147024809.
std::string Hex(HRESULT hr) {
    return std::to_string(static_cast<LONG>(hr));
}

// The parameter is true for an asynchronous Add. The TEST_F tests share this fixture but run
// without a parameter, so they must not call GetParam and pass the mode to AddTo themselves.
class Adding : public SimulatedCopiers, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SimulatedCopiers::SetUp();
        all = Collection(u"xbtools_Copiers");
        ASSERT_TRUE(all);
    }
    // The collection is let go before the base class tears down, the reverse of the order in
    // SetUp.
    void TearDown() override {
        all.Release();
        SimulatedCopiers::TearDown();
    }
    // Adds the address, asynchronously with a sink that waits for the answer; the Add's result.
    HRESULT AddTo(IVarnoXBCopiers* collection, const std::string& address, bool async, bool force = false) {
        // The sink is connected before Add is called, so an answer that comes before Add returns
        // is not missed.
        CComObject<CopiersSink>* sink = async ? Advise(collection) : nullptr;
        // Starting at -1 shows that Add really wrote the 0 expected after a failure or a
        // synchronous call.
        LONG cookie = -1;
        const HRESULT hr = collection->Add(
            CComVariant(std::u16string(address.begin(), address.end()).c_str()),
            async ? VARIANT_TRUE : VARIANT_FALSE, force ? VARIANT_TRUE : VARIANT_FALSE, &cookie);
        if (FAILED(hr) || !async) {
            EXPECT_EQ(cookie, 0);
            return hr;
        }
        EXPECT_GT(cookie, 0);
        // "1" and "2" are the dispatch ids of OnNewCopier and OnAddCopierError, so either outcome
        // ends the wait.
        const auto answered = [&] {
            return sink->Count("1") + sink->Count("2") > 0;
        };
        EXPECT_TRUE(casperon::testing::Eventually(answered, std::chrono::seconds(60)));
        // Every asynchronous call connects a fresh sink, so this list holds nothing from earlier
        // Adds. A synchronous call leaves lastEvents as it was.
        lastEvents = sink->events;
        return hr;
    }

    CComPtr<IVarnoXBCopiers> all;
    std::vector<std::string> lastEvents;
};

// Both kinds of copier, synchronously and asynchronously: the driver the accepting validator names, and the
// element as the saved file holds it.
TEST_P(Adding, EachKindOfCopierIsBoundToItsDriverWithTheLayoutTheDriversRead) {
    const bool async = GetParam();
    ASSERT_EQ(AddTo(all, kPageCopier, async), S_OK) << casperon::testing::ErrorText();
    if (async) {
        EXPECT_EQ(lastEvents, (std::vector<std::string>{std::string("1 8:") + kPageCopier}));
    }
    ASSERT_EQ(AddTo(all, kServiceCopier, async), S_OK) << casperon::testing::ErrorText() << Log();
    if (async) {
        EXPECT_EQ(lastEvents, (std::vector<std::string>{std::string("1 8:") + kServiceCopier})) << Log();
    }
    ASSERT_EQ(CountOf(all), 2);

    // A null model means the test checks only that the property exists. An empty mac is compared
    // with XPath's string(), which also gives an empty text for a missing attribute.
    const struct {
        const char* ip;
        std::string driver;
        CLSID validator;
        const char* model;
        const char* mac;
        const char* id;
    } kinds[] = {
        {kPageCopier, mirelto::testing::kMireltoGuid, CLSID_XmlValidator, "PX", "001A2B3C4D00", "P1PX"},
        {kServiceCopier, kCprMfpifGuid, CLSID_MfpifValidator, nullptr, "", "SIM-127.0.0.3MX-SIM"}};
    for (const auto& kind : kinds) {
        CComPtr<IVarnoXBCopier> item;
        ASSERT_EQ(
            all->get_Item(CComVariant(std::u16string(kind.ip, kind.ip + strlen(kind.ip)).c_str()), &item),
            S_OK);
        EXPECT_EQ(ClassOf(item), kind.driver) << kind.ip;
        CComBSTR id;
        ASSERT_EQ(item->get_ID(&id), S_OK);
        EXPECT_FALSE(id.utf8().empty());
        EXPECT_EQ(Text(CopierPath(kind.ip) + "/validated"), "true");
        EXPECT_EQ(Text(CopierPath(kind.ip) + "/validated/@persist"), "false");
        const std::string model = CopierPath(kind.ip) + "/properties/property[@name='model']";
        if (kind.model) {
            EXPECT_EQ(Text(model + "/value"), kind.model);
        } else {
            EXPECT_TRUE(Exists(model));
        }
        const CComPtr<IVarnoXBCopier> again = [&] {
            CComPtr<IVarnoXBCopier> listed;
            // Positions start at 1 and follow the order of the two Adds above, so the page copier
            // must be 1 and the service copier 2.
            all->get_Item(CComVariant(kind.ip == std::string(kPageCopier) ? 1 : 2), &listed);
            return listed;
        }();
        EXPECT_EQ(IpOf(again), kind.ip);
    }

    // A fatal assertion inside a helper leaves only the helper; this wrapper stops the test too,
    // so the checks below do not run against a file that was not saved.
    ASSERT_NO_FATAL_FAILURE(Save());
    for (const auto& kind : kinds) {
        const std::string copier = "/casperon/copierdata/copier[@ip='" + std::string(kind.ip) + "']";
        EXPECT_EQ(Saved("string(" + copier + "/@GUID)"), kind.driver);
        // Two classes are stored on the element: GUID names the driver, guidval the validator that
        // accepted the device.
        EXPECT_EQ(Saved("string(" + copier + "/@guidval)"), tessaly::com::formatGuid(kind.validator));
        EXPECT_EQ(Saved("string(" + copier + "/@autodetected)"), "false");
        EXPECT_EQ(Saved("string(" + copier + "/@mac)"), kind.mac);
        // The page copier's id P1PX is its serial number P1 followed by its model PX.
        EXPECT_EQ(Saved("string(" + copier + "/@id)"), kind.id) << "the drivers' rule";
        // This predicate needs both attributes to be present and empty. Comparing string() with an
        // empty text would also pass if they were missing.
        EXPECT_EQ(Saved("count(" + copier + "[@user=''][@password=''])"), "1");
        EXPECT_EQ(Saved("count(" + copier + "/@dnsname)"), "0");
        EXPECT_EQ(Saved("string(" + copier + "/configxml/@persist)"), "true");
        // XPath counts a CDATA section as a text node, so one node and one text node together mean
        // that the content is a single run of text with no elements beside it.
        EXPECT_EQ(Saved("count(" + copier + "/configxml/node())"), "1");
        EXPECT_EQ(Saved("count(" + copier + "/configxml/text())"), "1") << "one CDATA section";
        EXPECT_EQ(Saved("string(" + copier + "/validated)"), "") << "its text is not kept in the file";
        EXPECT_EQ(Saved("count(" + copier + "/properties/property[@name='serialno'])"), "1");
        // Compares the item's id with the copier's own id inside the saved file, so it proves that
        // the list entry and the data still belong together.
        EXPECT_EQ(
            Saved("count(/casperon/copiers[@name='xbtools_Copiers']/copieritem[@id=" + copier + "/@id])"),
            "1");
    }
    EXPECT_NE(Saved("string(/casperon/copierdata/copier[@ip='127.0.0.2']/configxml)").find("sn=\"P1\""),
              std::string::npos);
    EXPECT_EQ(Saved("string(/casperon/copierdata/copier[@ip='127.0.0.2']/properties/@name)"), "Page copier");
    EXPECT_EQ(Saved("string(/casperon/copierdata/status_thread/@threadhandle)"), "0");
    EXPECT_EQ(Saved("count(/casperon/copierdata/status_thread[@canceleventname=''])"), "1");
    EXPECT_EQ(Saved("count(/casperon/copierdata/copier)"), "2");
}

INSTANTIATE_TEST_SUITE_P(Modes, Adding, ::testing::Values(false, true),
                         [](const auto& mode) { return mode.param ? "Asynchronous" : "Synchronous"; });

TEST_P(Adding, AHostNameIsAddedAtItsAddressWithItsName) {
    ASSERT_EQ(AddTo(all, "localhost", GetParam()), S_OK) << casperon::testing::ErrorText();
    EXPECT_EQ(Text(CopierPath(kNamedCopier) + "/@dnsname"), "localhost");
    EXPECT_EQ(Text(CopierPath(kNamedCopier) + "/@name"), "Named copier");
    CComPtr<IVarnoXBCopier> item;
    // The item is asked for by address because get_Item compares addresses; the host name is kept
    // only as an attribute of the copier.
    ASSERT_EQ(all->get_Item(CComVariant(u"127.0.0.1"), &item), S_OK);
    EXPECT_EQ(ClassOf(item), mirelto::testing::kMireltoGuid);
}

TEST_F(Adding, WhereNothingAnswersTheAddFailsAndLeavesNothing) {
    const std::string before = DocumentXml();
    EXPECT_EQ(AddTo(all, kSilentAddress, false), TLB_QVR_E_IPUNREACHABLE);
    EXPECT_NE(
        casperon::testing::ErrorText().find("Could not communicate with the device represented by the IP."),
        std::string::npos);
    // The asynchronous Add itself succeeds, since the address is well formed; the failure arrives
    // later as the one event checked below.
    ASSERT_EQ(AddTo(all, kSilentAddress, true), S_OK);
    ASSERT_EQ(lastEvents.size(), 1u);
    // The error argument is an object of type 9, VT_DISPATCH, shown as its description and result.
    // The exact match also holds FireAddError to cutting the blanks after the message.
    EXPECT_EQ(lastEvents[0], std::string("2 8:") + kSilentAddress + " 9:object(" +
                                 "Could not communicate with the device represented by the IP. " +
                                 Hex(TLB_QVR_E_IPUNREACHABLE) + ")");
    EXPECT_EQ(CountOf(all), 0);
    // The double slash searches the whole document, so a half-made element left under any parent
    // would be found.
    EXPECT_FALSE(Exists("//copier"));
    EXPECT_FALSE(Exists("//copieritem"));
}

TEST_F(Adding, ALegacyCopierIsRefusedAsNotOfThisType) {
    // The device answers, so the result must differ from the one for a silent address; both modes
    // have to give the same code.
    EXPECT_EQ(AddTo(all, kLegacyCopier, false), TLB_QVR_E_IPNOTOFTHISTYPE);
    ASSERT_EQ(AddTo(all, kLegacyCopier, true), S_OK);
    ASSERT_EQ(lastEvents.size(), 1u);
    EXPECT_NE(lastEvents[0].find(Hex(TLB_QVR_E_IPNOTOFTHISTYPE) + ")"), std::string::npos) << lastEvents[0];
    EXPECT_FALSE(Exists("//copier"));
    EXPECT_FALSE(Exists("//copieritem"));
}

// The web-service driver's class is registered with a library that is not there: the validator accepts the
// copier, its driver cannot be made.
TEST_F(Adding, ACopierWhoseDriverCannotBeMadeLeavesNothing) {
    // The server path in the class's registration now points to a missing library, so creating the
    // driver fails after the validation has succeeded.
    casperon::testing::SetRegistryString(HKEY_CLASSES_ROOT,
                                         std::string("CLSID\\") + kCprMfpifGuid + "\\InprocServer32", "",
                                         "/nonexistent/libOndrisk.so");
    EXPECT_TRUE(FAILED(AddTo(all, kServiceCopier, false)));
    ASSERT_EQ(AddTo(all, kServiceCopier, true), S_OK);
    ASSERT_EQ(lastEvents.size(), 1u);
    // A search limited to position 0 tests the start of the text. Only the event and the address
    // are checked, because the error depends on how loading the library fails.
    EXPECT_EQ(lastEvents[0].rfind(std::string("2 8:") + kServiceCopier, 0), 0u) << lastEvents[0];
    EXPECT_FALSE(Exists("//copier"));
    EXPECT_FALSE(Exists("//copieritem"));
}

TEST_F(Adding, WhatNamesNoDeviceIsRefusedAtOnce) {
    const std::string before = DocumentXml();
    LONG cookie = -1;
    // This call and the next ask for an asynchronous Add, yet the refusal must come back from Add
    // itself, because the text is resolved before a validation starts.
    EXPECT_EQ(all->Add(CComVariant(u""), VARIANT_TRUE, VARIANT_FALSE, &cookie), TLB_QVR_E_BLANKIP);
    EXPECT_EQ(all->Add(CComVariant(u"no-such-host.invalid"), VARIANT_TRUE, VARIANT_FALSE, &cookie),
              TLB_QVR_E_INVALIDDNS);
    EXPECT_EQ(all->Add(CComVariant(7), VARIANT_FALSE, VARIANT_FALSE, &cookie), E_INVALIDARG);
    // A null object pointer has the right variant type and must be refused before anything is
    // called on it.
    EXPECT_EQ(all->Add(CComVariant(static_cast<IDispatch*>(nullptr)), VARIANT_FALSE, VARIANT_FALSE, &cookie),
              E_INVALIDARG);
    EXPECT_EQ(cookie, 0);
    // Comparing the whole text also catches side effects besides a new copier, such as an empty
    // copierdata element.
    EXPECT_EQ(DocumentXml(), before);
}

TEST_F(Adding, CookiesArePositiveAndUniqueAndCancelStopsAnAdd) {
    const CComObject<CopiersSink>* sink = Advise(all);
    std::set<LONG> cookies;
    for (const char16_t* address : {u"127.0.0.250", u"127.0.0.251"}) {
        LONG cookie = 0;
        ASSERT_EQ(all->Add(CComVariant(address), VARIANT_TRUE, VARIANT_FALSE, &cookie), S_OK);
        EXPECT_GT(cookie, 0);
        cookies.insert(cookie);
    }
    ASSERT_EQ(cookies.size(), 2u);
    // The set is sorted, so its first cookie is the smaller one. The test relies on cookies rising
    // from one Add to the next, which makes this the Add of 127.0.0.250.
    EXPECT_EQ(all->Cancel(*cookies.begin()), S_OK);
    EXPECT_EQ(all->Cancel(*cookies.begin()), E_INVALIDARG) << "once";
    EXPECT_EQ(all->Cancel(*cookies.rbegin() + 1000), E_INVALIDARG);
    EXPECT_TRUE(
        casperon::testing::Eventually([&] { return sink->Count("2") == 1; }, std::chrono::seconds(60)));
    // The full list is compared: only the second address may report an error, so the cancelled Add
    // has raised no event up to this point.
    EXPECT_EQ(sink->events,
              (std::vector<std::string>{"2 8:127.0.0.251 9:object(Could not communicate with the "
                                        "device represented by the IP. " +
                                        Hex(TLB_QVR_E_IPUNREACHABLE) + ")"}));
    // CompleteAdd takes the cookie out before it raises the event, so once the event has been seen
    // the cookie is no longer known.
    EXPECT_EQ(all->Cancel(*cookies.rbegin()), E_INVALIDARG) << "it has ended";
}

// The collection a client lets go of right after an asynchronous Add still completes it.
TEST_F(Adding, AReleasedCollectionStillCompletesItsAdd) {
    LONG cookie = 0;
    ASSERT_EQ(all->Add(CComVariant(u"127.0.0.2"), VARIANT_TRUE, VARIANT_FALSE, &cookie), S_OK);
    all.Release();
    // No sink is connected here, so the test watches the document for the new copier element.
    EXPECT_TRUE(casperon::testing::Eventually([&] { return Exists(CopierPath(kPageCopier)); },
                                              std::chrono::seconds(60)));
    // A new object is made on the same collection element; its count shows that the released one
    // also listed the copier and did not just store its data.
    all = Collection(u"xbtools_Copiers");
    ASSERT_TRUE(all);
    EXPECT_EQ(CountOf(all), 1);
}

} // namespace
} // namespace quellin::testing
