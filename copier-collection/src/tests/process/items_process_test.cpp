// Copier collections of the application object: registration by name, the items a list names (by position,
// by address, enumerated) as the drivers their elements name, and one copier element listed twice.
#include <gtest/gtest.h>

#include "com/guidtext.h"
#include "copiers_process.h"

namespace quellin::testing {
namespace {

using Items = CopiersProcess;

// The document holds no lists at all, so a collection whose list is absent is still made, and has
// no items.
TEST_F(Items, TheThreeCollectionsAreMadeByNameAndOneObjectAnswersEachName) {
    ASSERT_NO_FATAL_FAILURE(Document("", ""));
    for (const char16_t* name : {u"xbtools_Copiers", u"xbtools_myCopiers", u"DeletedCopiers"}) {
        const CComPtr<IVarnoXBCopiers> first = Collection(name);
        const CComPtr<IVarnoXBCopiers> second = Collection(name);
        ASSERT_TRUE(first && second);
        // IsEqualObject compares the IUnknown identities, so two different interface pointers to
        // one object count as equal.
        EXPECT_TRUE(first.IsEqualObject(second));
        EXPECT_EQ(CountOf(first), 0);
        CComPtr<IDispatch> parent;
        ASSERT_EQ(first->get_Parent(&parent), S_OK);
        EXPECT_TRUE(parent.IsEqualObject(application));
    }
}

// The list names c8 before c7, against the order of the elements, to show that positions follow
// the list. The id "missing" has no copier element, and c9 belongs to the other list.
TEST_F(Items, ItemsAreTheDriversOfTheListedCopiersByPositionAndByAddress) {
    ASSERT_NO_FATAL_FAILURE(Document(MireltoCopier("192.0.2.7", "c7") + MireltoCopier("192.0.2.8", "c8") +
                                         MireltoCopier("192.0.2.9", "c9"),
                                     CopiersXml("xbtools_Copiers", {"c8", "c7", "missing"}) +
                                         CopiersXml("xbtools_myCopiers", {"c9"})));
    const CComPtr<IVarnoXBCopiers> list = Collection(u"xbtools_Copiers");
    ASSERT_TRUE(list);
    // Three ids are listed but two have an element, and those two are counted.
    EXPECT_EQ(CountOf(list), 2);
    CComPtr<IVarnoXBCopier> first, second, named;
    ASSERT_EQ(list->get_Item(CComVariant(1), &first), S_OK) << casperon::testing::ErrorText();
    ASSERT_EQ(list->get_Item(CComVariant(2L), &second), S_OK);
    EXPECT_EQ(IpOf(first), "192.0.2.8");
    EXPECT_EQ(IpOf(second), "192.0.2.7");
    ASSERT_EQ(list->get_Item(CComVariant(u"192.0.2.7"), &named), S_OK);
    EXPECT_EQ(IpOf(named), "192.0.2.7");
    CComPtr<IPersist> persist;
    ASSERT_EQ(named->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    CLSID clsid{};
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    // The CLSID is that of the driver the element names, so the item is the driver itself and not
    // a general copier object.
    EXPECT_EQ(tessaly::com::formatGuid(clsid), mirelto::testing::kMireltoGuid);

    CComPtr<IUnknown> unknown;
    ASSERT_EQ(list->get__NewEnum(&unknown), S_OK);
    CComPtr<IEnumVARIANT> items;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
    std::vector<std::string> enumerated;
    // One variant serves every round. It is cleared before the next call because Next overwrites
    // it without releasing the item it holds; at the end Next answers something other than S_OK.
    for (CComVariant item; items->Next(1, &item, nullptr) == S_OK; item.Clear()) {
        ASSERT_EQ(item.vt, VT_DISPATCH);
        CComPtr<IVarnoXBCopier> copier;
        ASSERT_EQ(item.pdispVal->QueryInterface(IID_IVarnoXBCopier, reinterpret_cast<void**>(&copier)), S_OK);
        enumerated.push_back(IpOf(copier));
    }
    // The enumeration must give the same order as the positions do.
    EXPECT_EQ(enumerated, (std::vector<std::string>{"192.0.2.8", "192.0.2.7"}));
}

TEST_F(Items, AnIndexThatNamesNoItemIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Document(MireltoCopier("192.0.2.7", "c7") + MireltoCopier("192.0.2.9", "c9"),
                                     CopiersXml("xbtools_Copiers", {"c7"})));
    const CComPtr<IVarnoXBCopiers> list = Collection(u"xbtools_Copiers");
    ASSERT_TRUE(list);
    const CComVariant indexes[] = {CComVariant(0),
                                   CComVariant(2),
                                   CComVariant(-1),
                                   CComVariant(u"192.0.2.9"),
                                   CComVariant(u"192.0.2.70"),
                                   CComVariant(u" 192.0.2.7"),
                                   CComVariant(u"192.0.2.7' or @ip!='"),
                                   CComVariant()};
    for (const CComVariant& index : indexes) {
        CComPtr<IVarnoXBCopier> copier;
        EXPECT_EQ(list->get_Item(index, &copier), E_INVALIDARG);
        EXPECT_FALSE(copier);
    }
}

// Lists refer to copier elements by id, so a single element can serve several lists without being
// copied. Each collection is asked by address and must find it through its own list.
TEST_F(Items, OneCopierElementListedByTwoCollectionsIsAnItemOfEach) {
    ASSERT_NO_FATAL_FAILURE(
        Document(MireltoCopier("192.0.2.7", "c7"),
                 CopiersXml("xbtools_Copiers", {"c7"}) + CopiersXml("xbtools_myCopiers", {"c7"})));
    for (const char16_t* name : {u"xbtools_Copiers", u"xbtools_myCopiers"}) {
        const CComPtr<IVarnoXBCopiers> collection = Collection(name);
        ASSERT_TRUE(collection);
        CComPtr<IVarnoXBCopier> copier;
        ASSERT_EQ(collection->get_Item(CComVariant(u"192.0.2.7"), &copier), S_OK);
        EXPECT_EQ(IpOf(copier), "192.0.2.7");
    }
}

} // namespace
} // namespace quellin::testing
