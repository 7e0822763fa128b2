// Removal from a copier collection: by address, by position and by a copier object of another collection; a
// copier element goes with the last list that names it; what names no item changes nothing.
#include <gtest/gtest.h>

#include "com/comobject.h"
#include "copier_event_sink.h"
#include "copiers_process.h"

namespace quellin::testing {
namespace {

class Removal : public CopiersProcess {
protected:
    void SetUp() override {
        CopiersProcess::SetUp();
        // A fatal assertion inside a helper only leaves that helper; the wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(
            Document(MireltoCopier("192.0.2.7", "c7") + MireltoCopier("192.0.2.8", "c8"),
                     CopiersXml("xbtools_Copiers", {"c7", "c8"}) + CopiersXml("xbtools_myCopiers", {"c7"})));
        all = Collection(u"xbtools_Copiers");
        mine = Collection(u"xbtools_myCopiers");
        ASSERT_TRUE(all && mine);
    }
    // The members would otherwise live until the fixture is destroyed, which is after the base
    // class has torn down.
    void TearDown() override {
        all.Release();
        mine.Release();
        CopiersProcess::TearDown();
    }
    bool HasElement(const char* id) {
        return Exists(std::string("/casperon/copierdata/copier[@id='") + id + "']");
    }

    CComPtr<IVarnoXBCopiers> all, mine;
};

TEST_F(Removal, ACopierListedTwiceKeepsItsElementUntilTheLastListLetsItGo) {
    ASSERT_EQ(all->Remove(CComVariant(u"192.0.2.7")), S_OK);
    EXPECT_EQ(CountOf(all), 1);
    EXPECT_EQ(CountOf(mine), 1);
    EXPECT_TRUE(HasElement("c7"));
    // Position 1 is c7, the only item of this list, so after this call no list names it any more.
    ASSERT_EQ(mine->Remove(CComVariant(1)), S_OK);
    EXPECT_EQ(CountOf(mine), 0);
    EXPECT_FALSE(HasElement("c7"));
    EXPECT_TRUE(HasElement("c8"));
}

TEST_F(Removal, EachRemovalIsToldToTheCollectionsSinks) {
    CComObject<mirelto::testing::EventSink<& DIID__IVarnoXBCopiersEvents>>* sink = nullptr;
    ASSERT_EQ(CComObject<mirelto::testing::EventSink<&DIID__IVarnoXBCopiersEvents>>::CreateInstance(&sink),
              S_OK);
    // The new object starts without a reference; this pointer takes the first one and keeps the
    // raw sink valid for the checks below.
    CComPtr<IDispatch> held(sink);
    ASSERT_EQ(mirelto::testing::AdviseCopierEvents(all, held, DIID__IVarnoXBCopiersEvents), S_OK);
    ASSERT_EQ(all->Remove(CComVariant(u"192.0.2.8")), S_OK);
    ASSERT_EQ(all->RemoveAll(), S_OK);
    EXPECT_EQ(all->Remove(CComVariant(u"192.0.2.8")), E_INVALIDARG);
    ASSERT_TRUE(sink->WaitFor("3", 2));
    EXPECT_EQ(sink->events, (std::vector<std::string>{"3 8:192.0.2.8", "3 8:192.0.2.7"}));
}

TEST_F(Removal, ACopierObjectOfAnotherCollectionNamesItsItem) {
    CComPtr<IVarnoXBCopier> copier;
    ASSERT_EQ(mine->get_Item(CComVariant(1), &copier), S_OK);
    ASSERT_EQ(all->Remove(CComVariant(static_cast<IDispatch*>(copier))), S_OK);
    CComPtr<IVarnoXBCopier> left;
    ASSERT_EQ(all->get_Item(CComVariant(1), &left), S_OK);
    EXPECT_EQ(IpOf(left), "192.0.2.8");
    EXPECT_EQ(CountOf(mine), 1);
}

TEST_F(Removal, WhatNamesNoItemChangesNothing) {
    const std::string before = DocumentXml();
    // With two items, 0 and 3 lie just outside the valid positions 1 to 2; the trailing space
    // shows that an address must match exactly.
    const CComVariant indexes[] = {CComVariant(0), CComVariant(3), CComVariant(u"192.0.2.9"),
                                   CComVariant(u"192.0.2.7 "), CComVariant(static_cast<IDispatch*>(nullptr))};
    for (const CComVariant& index : indexes)
        EXPECT_EQ(all->Remove(index), E_INVALIDARG);
    // This address is in the document and in the other list, but a removal looks only among the
    // items of its own collection.
    EXPECT_EQ(mine->Remove(CComVariant(u"192.0.2.8")), E_INVALIDARG);
    EXPECT_EQ(DocumentXml(), before);
}

TEST_F(Removal, RemoveAllEmptiesOneListAndKeepsWhatAnotherNames) {
    ASSERT_EQ(all->RemoveAll(), S_OK);
    EXPECT_EQ(CountOf(all), 0);
    EXPECT_EQ(CountOf(mine), 1);
    EXPECT_TRUE(HasElement("c7"));
    EXPECT_FALSE(HasElement("c8"));
}

} // namespace
} // namespace quellin::testing
