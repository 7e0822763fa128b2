// The snapshot's keys and its register list.
#include "snapshot/snapshot.h"

#include <gtest/gtest.h>

#include "com/comobject.h"
#include "com/comptr.h"

namespace casperon {
namespace {

// A new CComObject starts with no references, so the returned pointer takes the first one and
// releases the object at the end. Fill is called on the concrete class before that, as the text
// and the names have to be in place when a test reads them.
CComPtr<IVarnoXBSnapshot> NewSnapshot(std::vector<CComBSTR> names) {
    CComObject<CSnapshot>* object = nullptr;
    EXPECT_EQ(CComObject<CSnapshot>::CreateInstance(&object), S_OK);
    object->Fill(CComBSTR(u"<casperon/>"), std::move(names));
    return CComPtr<IVarnoXBSnapshot>(object);
}

// Checks the result code as well as the text; a null string comes back as empty text.
std::string Get(IVarnoXBSnapshot* snapshot, std::u16string_view key, HRESULT expected = S_OK) {
    CComBSTR xml;
    EXPECT_EQ(snapshot->GetXML(CComBSTR(key), &xml), expected);
    return xml ? xml.utf8() : std::string();
}

TEST(Snapshot, RegisterListHoldsEachNameOnItsLine) {
    const auto snapshot =
        NewSnapshot({CComBSTR(u"flows"), CComBSTR(u"xbtools_myCopiers"), CComBSTR(u"a<b>&")});
    // Names are escaped inside their angle brackets, so a<b>& becomes a&lt;b&gt;&amp; on its own
    // tabbed line. Without names the two outer lines remain.
    EXPECT_EQ(Get(snapshot, kSnapshotRegisterKey),
              "<register>\n\t<flows>\n\t<xbtools_myCopiers>\n\t<a&lt;b&gt;&amp;>\n</register>");
    EXPECT_EQ(Get(NewSnapshot({}), kSnapshotRegisterKey), "<register>\n</register>");
}

TEST(Snapshot, TheXmlKeyReadsAndReplacesTheText) {
    const auto snapshot = NewSnapshot({});
    EXPECT_EQ(Get(snapshot, kSnapshotXmlKey), "<casperon/>");
    CComPtr<IVarnoXBSnapshot> same;
    ASSERT_EQ(snapshot->SetXML(CComBSTR(kSnapshotXmlKey), CComBSTR(u"<casperon><x/></casperon>"), &same),
              S_OK);
    // The optional result is the snapshot itself, not a copy, and null may be passed for it.
    EXPECT_EQ(same.p, snapshot.p);
    EXPECT_EQ(snapshot->SetXML(CComBSTR(kSnapshotXmlKey), CComBSTR(u"<casperon/>"), nullptr), S_OK);
    EXPECT_EQ(Get(snapshot, kSnapshotXmlKey), "<casperon/>");
}

TEST(Snapshot, OtherKeysChangeNothing) {
    const auto snapshot = NewSnapshot({});
    // Keys are refused unless they match in full: a shorter, longer or empty one is an error for
    // both reading and writing.
    for (const auto* key : {u"8.306028", u"8.30602", u"8.3060270", u"", u"8.30602711"}) {
        EXPECT_EQ(snapshot->SetXML(CComBSTR(key), CComBSTR(u"<other/>"), nullptr), E_INVALIDARG);
        Get(snapshot, key, E_INVALIDARG);
    }
    EXPECT_EQ(snapshot->SetXML(nullptr, CComBSTR(u"<other/>"), nullptr), E_INVALIDARG);
    // Shows that none of the refused writes above replaced the text.
    EXPECT_EQ(Get(snapshot, kSnapshotXmlKey), "<casperon/>");
    EXPECT_EQ(snapshot->GetXML(CComBSTR(kSnapshotXmlKey), nullptr), E_POINTER);
    EXPECT_EQ(snapshot->Save(nullptr, VARIANT_FALSE), E_NOTIMPL);
    EXPECT_EQ(snapshot->Load(nullptr), E_NOTIMPL);
}

} // namespace
} // namespace casperon
