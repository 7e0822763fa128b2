// One copier in several lists: added by address to a second list without a second validation, or as a copier
// object to the deleted copiers; one element and one item per list, the element and the certificate pin kept
// while a list names it.
#include <gtest/gtest.h>

#include <fstream>

#include "os/folders.h"
#include "simulated_copiers.h"

namespace quellin::testing {
namespace {

// Each test starts with one copier, validated and listed in all but not in mine. Both lists refer
// to the same copier element of the document, so the tests compare the items per list with the
// elements in the document.
class Lists : public SimulatedCopiers {
protected:
    void SetUp() override {
        SimulatedCopiers::SetUp();
        all = Collection(u"xbtools_Copiers");
        mine = Collection(u"xbtools_myCopiers");
        ASSERT_TRUE(all && mine);
        // Synchronous, so the validation is over and its requests are already counted when a test
        // takes its baseline.
        ASSERT_EQ(all->Add(CComVariant(u"127.0.0.2"), VARIANT_FALSE, VARIANT_FALSE, &cookie), S_OK)
            << casperon::testing::ErrorText();
    }
    void TearDown() override {
        // The collections are let go before the base takes down what they were obtained from.
        all.Release();
        mine.Release();
        SimulatedCopiers::TearDown();
    }
    std::size_t CopierCount() {
        CComPtr<IXMLDOMNodeList> elements;
        LONG length = -1;
        DriverProcess::Document()->selectNodes(CComBSTR(u"/casperon/copierdata/copier"), &elements);
        if (elements)
            elements->get_length(&length);
        // If the query fails, length stays -1 and becomes the largest size_t, so a check for 0 or
        // 1 element fails instead of passing by accident.
        return static_cast<std::size_t>(length);
    }

    CComPtr<IVarnoXBCopiers> all, mine;
    LONG cookie = 0;
};

TEST_F(Lists, AKnownAddressIsListedAgainWithoutValidationAndKeptByTheOtherList) {
    // Includes the requests of the validation in SetUp, so any further request shows up as a
    // difference.
    const std::size_t requests = RequestsOf(kPageCopier);
    const CComObject<CopiersSink>* sink = Advise(mine);
    ASSERT_EQ(mine->Add(CComVariant(u"127.0.0.2"), VARIANT_TRUE, VARIANT_FALSE, &cookie), S_OK);
    EXPECT_GT(cookie, 0);
    ASSERT_TRUE(sink->WaitFor("1"));
    EXPECT_EQ(sink->events, (std::vector<std::string>{"1 8:127.0.0.2"}));
    EXPECT_EQ(RequestsOf(kPageCopier), requests) << "no validation";
    // Adding an address that the list already has succeeds and changes nothing.
    ASSERT_EQ(mine->Add(CComVariant(u"127.0.0.2"), VARIANT_FALSE, VARIANT_FALSE, &cookie), S_OK);
    EXPECT_EQ(CountOf(all), 1);
    EXPECT_EQ(CountOf(mine), 1) << "listed once";
    EXPECT_EQ(CopierCount(), 1u);

    // Removing takes away the item of this list only. The element stays because mine still names
    // it, and goes with the last item further down.
    ASSERT_EQ(all->Remove(CComVariant(u"127.0.0.2")), S_OK);
    EXPECT_EQ(CountOf(all), 0);
    EXPECT_EQ(CountOf(mine), 1);
    EXPECT_EQ(CopierCount(), 1u);
    CComPtr<IVarnoXBCopier> kept;
    ASSERT_EQ(mine->get_Item(CComVariant(1), &kept), S_OK);
    EXPECT_EQ(ClassOf(kept), mirelto::testing::kMireltoGuid);
    ASSERT_EQ(mine->Remove(CComVariant(1)), S_OK);
    EXPECT_EQ(CopierCount(), 0u);
}

// The certificate pinned for the copier goes with the last list that names it.
TEST_F(Lists, TheCopiersCertificatePinGoesWithItsElement) {
    const auto pinned = [] {
        std::ifstream in(tessaly::os::dataRoot() / "certificate_pins");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(std::string(kPageCopier) + " ", 0) == 0)
                return true;
        return false;
    };
    // The validation in SetUp must have pinned the certificate, or the last check would prove
    // nothing.
    ASSERT_TRUE(pinned());
    ASSERT_EQ(mine->Add(CComVariant(u"127.0.0.2"), VARIANT_FALSE, VARIANT_FALSE, &cookie), S_OK);
    ASSERT_EQ(all->RemoveAll(), S_OK);
    EXPECT_TRUE(pinned()) << "another list names it";
    ASSERT_EQ(mine->RemoveAll(), S_OK);
    EXPECT_FALSE(pinned());
}

TEST_F(Lists, AForcedValidationAsksTheCopierAgainAndKeepsOneElement) {
    const std::size_t requests = RequestsOf(kPageCopier);
    ASSERT_EQ(mine->Add(CComVariant(u"127.0.0.2"), VARIANT_FALSE, VARIANT_TRUE, &cookie), S_OK)
        << casperon::testing::ErrorText();
    // The third argument of Add forces the validation although the address is known. The result
    // goes to the existing element, so the count stays at one.
    EXPECT_GT(RequestsOf(kPageCopier), requests);
    EXPECT_EQ(CountOf(mine), 1);
    EXPECT_EQ(CopierCount(), 1u);
}

TEST_F(Lists, ACopierObjectJoinsTheDeletedCopiers) {
    const CComPtr<IVarnoXBCopiers> deleted = Collection(u"DeletedCopiers");
    ASSERT_TRUE(deleted);
    CComPtr<IVarnoXBCopier> copier;
    ASSERT_EQ(all->get_Item(CComVariant(1), &copier), S_OK);
    const std::size_t requests = RequestsOf(kPageCopier);
    // The second round adds the same object again, so the loop covers both ways of calling as well
    // as a duplicate. Only the asynchronous call gives a positive cookie.
    for (const VARIANT_BOOL async : {VARIANT_FALSE, VARIANT_TRUE}) {
        ASSERT_EQ(deleted->Add(CComVariant(static_cast<IDispatch*>(copier)), async, VARIANT_FALSE, &cookie),
                  S_OK)
            << casperon::testing::ErrorText();
        EXPECT_EQ(cookie > 0, async == VARIANT_TRUE);
    }
    EXPECT_EQ(RequestsOf(kPageCopier), requests);
    EXPECT_EQ(CountOf(deleted), 1);
    EXPECT_EQ(CopierCount(), 1u);
    // The list to be left is also given the object instead of an address. The deleted copiers now
    // hold the only item, which keeps the element readable.
    ASSERT_EQ(all->Remove(CComVariant(static_cast<IDispatch*>(copier))), S_OK);
    EXPECT_EQ(CountOf(deleted), 1);
    CComPtr<IVarnoXBCopier> listed;
    ASSERT_EQ(deleted->get_Item(CComVariant(u"127.0.0.2"), &listed), S_OK);
    EXPECT_EQ(IpOf(listed), "127.0.0.2");
}

TEST_F(Lists, ACopierObjectWhoseElementHasGoneIsRefused) {
    CComPtr<IVarnoXBCopier> copier;
    ASSERT_EQ(all->get_Item(CComVariant(1), &copier), S_OK);
    // No other list names the copier, so this removes its element while the test still holds the
    // object. The object alone does not bring the element back, and the refused Add leaves the
    // list empty.
    ASSERT_EQ(all->RemoveAll(), S_OK);
    EXPECT_EQ(mine->Add(CComVariant(static_cast<IDispatch*>(copier)), VARIANT_FALSE, VARIANT_FALSE, &cookie),
              TLB_QVR_E_INVALIDOBJ);
    EXPECT_EQ(CountOf(mine), 0);
}

} // namespace
} // namespace quellin::testing
