// The extension and the IP filter: one implementation, their table of differences, their failures and the
// announcements that carry each change to the service.
#include <gtest/gtest.h>

#include <functional>

#include "com/comsafearray.h"
#include "document_objects_fixture.h"

namespace casperon {
namespace {

using testing::TakeChainCodes;

// Both elements start with filtermode allow and notifyafterchange true, two items in the allowed
// list and one in the excluded list. The tests count from these: a plain add to the allowed list
// gives three items, and removing one of the two leaves one.
constexpr char kLists[] = "<typefiltering notifyafterchange='true' filtermode='allow'>"
                          "<allowedextlist><fileext>PDF</fileext><fileext>TIF</fileext></allowedextlist>"
                          "<excludedextlist><fileext>EXE</fileext></excludedextlist></typefiltering>"
                          "<ipfiltering notifyafterchange='true' filtermode='allow'>"
                          "<allowediplist><ip>10.0.0.1</ip><ip>*</ip></allowediplist>"
                          "<excludediplist><ip>0.0.0.0</ip></excludediplist></ipfiltering>";

// What a test needs to know of one kind of filter.
struct Kind {
    const char* name;
    const CLSID* clsid;
    QvrFtpFilterType type;
    // The other filter's type, passed on purpose to provoke TLB_QVR_E_INVALIDFILTERTYPE.
    QvrFtpFilterType other;
    const char* element;
    const char* allowed; // the allowed list's path below the service element
    // The five identifiers are the start of the text that service->Heard() returns for a change:
    // one for the mode, and one for each pair of add or remove with the allowed or the excluded
    // list.
    const char* modeId;
    const char* addAllow;
    const char* addDeny;
    const char* removeAllow;
    const char* removeDeny;
    const char* item;  // an item of the allowed list
    // The extension filter takes this spelling as the listed item, while the IP filter stores it
    // as a new one.
    const char* spelt; // the same item spelt otherwise
};

// The members are filled by position, so the order here must follow Kind exactly. Two swapped
// identifiers would still compile and show up only as failed announcement checks.
const Kind kExtension{"extension",
                      &CLSID_VarnoXBFTPExtFilter,
                      qvrFtpFilterType_exts,
                      qvrFtpFilterType_ips,
                      "typefiltering",
                      "typefiltering/allowedextlist",
                      "{510EAF9D-4A78-4051-92A2-74BDB43FA3BE}",
                      "{52E43F1E-0637-4662-9FD2-C40DE2F30F65}",
                      "{11564812-5ED6-4b35-A33F-09F2CA0F295D}",
                      "{70479059-FE94-4b10-8D61-32CDAD57131A}",
                      "{21261048-6310-4dce-A120-4E5F1CA1296C}",
                      "PDF",
                      "pdf"};
const Kind kIp{"IP",
               &CLSID_VarnoXBFTPIPFilter,
               qvrFtpFilterType_ips,
               qvrFtpFilterType_exts,
               "ipfiltering",
               "ipfiltering/allowediplist",
               "{EDE5928C-F8D0-44f6-A51B-BC0219F79DBE}",
               "{1267AD6D-B35F-421d-8E59-35DDFCEBCD19}",
               "{B4B507F5-8FDD-4895-917D-BD28CF47E29D}",
               "{6D4F9DF8-4B1B-4df8-A9CF-AABAC1CC7C71}",
               "{C33B97B9-8A50-4fca-AEED-F6BE3CCF4DB0}",
               "10.0.0.1",
               "010.0.0.1"};

class FtpFilter : public testing::DocumentObjectsTest, public ::testing::WithParamInterface<const Kind*> {
protected:
    // The base fixture must be set up before the document is loaded, and the document must hold
    // kLists before the filter is created on its element. A failed assertion here keeps the test
    // body from running with a null filter.
    void SetUp() override {
        DocumentObjectsTest::SetUp();
        Load(kLists);
        ASSERT_EQ(Create(*kind.clsid, kind.element, filter), S_OK);
    }
    // The texts of the list's items.
    std::vector<std::string> List(const char* path) {
        CComPtr<IXMLDOMNodeList> items;
        // node() selects every child, not just the elements with the expected name, so an
        // unexpected node shows up in the comparison. A list that is missing from the document
        // gives an empty vector, the same as an empty list.
        document->selectNodes(CComBSTR("/casperon/services/service/" + std::string(path) + "/node()"),
                              &items);
        std::vector<std::string> texts;
        // nextNode answers S_FALSE after the last node, which ends the loop. The release between
        // rounds drops the previous node before its pointer is filled again.
        for (CComPtr<IXMLDOMNode> item; items && items->nextNode(&item) == S_OK && item; item.Release()) {
            CComBSTR text;
            item->get_text(&text);
            texts.push_back(text.utf8());
        }
        return texts;
    }
    std::vector<std::string> Allowed() { return List(kind.allowed); }
    // Builds a string array. A null entry in texts becomes a null BSTR, which lets a test tell it
    // from an empty string.
    static CComVariant Strings(std::initializer_list<const char16_t*> texts) {
        CComSafeArray<BSTR> array(static_cast<ULONG>(texts.size()));
        LONG i = 0;
        for (const char16_t* text : texts)
            array.SetAt(i++, text ? CComBSTR(text).m_str : nullptr);
        CComVariant value;
        value.vt = VT_ARRAY | VT_BSTR;
        // Detach hands the array over to the variant, which then destroys it. Without it both the
        // wrapper and the variant would own the same array.
        value.parray = array.Detach();
        return value;
    }
    // Builds an array in which each element has its own type, so that texts can be mixed with
    // numbers and VT_NULL in one call.
    static CComVariant Values(std::initializer_list<CComVariant> values) {
        CComSafeArray<VARIANT> array(static_cast<ULONG>(values.size()));
        LONG i = 0;
        for (const auto& v : values)
            array.SetAt(i++, v);
        CComVariant value;
        value.vt = VT_ARRAY | VT_VARIANT;
        value.parray = array.Detach();
        return value;
    }
    // A variant whose type promises an array while its pointer is null. It differs from an empty
    // CComVariant, and the filters answer the two differently.
    static CComVariant NullArray(VARTYPE type) {
        CComVariant value;
        value.vt = VT_ARRAY | type;
        value.parray = nullptr;
        return value;
    }
    // Reads a list through the filter itself, where List reads the document directly. The result
    // type must be a string array even when the expected code is S_FALSE, and a null array counts
    // as no items.
    std::vector<std::string> GetFilters(QvrFtpSecurityMode mode, HRESULT expected = S_OK) {
        CComVariant items;
        EXPECT_EQ(filter->GetFilters(kind.type, mode, &items), expected);
        EXPECT_EQ(items.vt, VT_ARRAY | VT_BSTR);
        std::vector<std::string> texts;
        if (!items.parray)
            return texts;
        // The start value of -1 makes the loop run zero times if no bound is obtained. The bound
        // is inclusive: three items give 2.
        LONG upper = -1;
        SafeArrayGetUBound(items.parray, 1, &upper);
        for (LONG i = 0; i <= upper; ++i) {
            CComBSTR text;
            SafeArrayGetElement(items.parray, &i, &text);
            // A null BSTR is made visible as (null), so that an unfilled slot is not mistaken for
            // an empty text.
            texts.push_back(text ? text.utf8() : "(null)");
        }
        return texts;
    }
    std::string Heard(const char* id) const { return std::string(id) + " mode " + std::to_string(ModeOf()); }
    // Gives 1 if the text deny occurs anywhere in the filter element's XML, otherwise 0. It reads
    // the whole element and not just the attribute, so a test item containing deny would falsify
    // it.
    LONG ModeOf() const {
        return Xml("/casperon/services/service/" + std::string(kind.element)).find("deny") !=
               std::string::npos;
    }

    // This must stay a reference: the tests find out which filter they run for by comparing &kind
    // with &kIp, and a copy would never match. The parameter is already set when the fixture is
    // constructed.
    const Kind& kind = *GetParam();
    CComPtr<IVarnoXBFTPFilter> filter;
};

// Supplies the suffix of the test names, which googletest requires to be unique and made of
// letters, digits or underscores. A third Kind needs its own branch here, or it would also be
// called Extension.
std::string KindName(const ::testing::TestParamInfo<const Kind*>& kind) {
    return kind.param == &kIp ? "Ip" : "Extension";
}

// Passes the addresses of the two constants, so each TEST_P below runs once per filter and the
// address comparisons hold.
INSTANTIATE_TEST_SUITE_P(Kinds, FtpFilter, ::testing::Values(&kExtension, &kIp), KindName);

TEST_P(FtpFilter, EveryChangeIsAnnouncedWithItsIdentifierAndASecondFilterOnTheElement) {
    ASSERT_EQ(filter->put_FilterMode(kind.type, qvrFtpSecurityMode_Deny), S_OK);
    // Heard hands out the announcements and forgets them. That is why the same single entry is
    // expected again after the second call below.
    EXPECT_EQ(service->Heard(), std::vector<std::string>{std::string(kind.modeId) + " mode 1"});
    // The mode that is already set: nothing written, still announced.
    const std::string before = Stamped();
    ASSERT_EQ(filter->put_FilterMode(kind.type, qvrFtpSecurityMode_Deny), S_OK);
    EXPECT_EQ(Stamped(), before);
    EXPECT_EQ(service->Heard(), std::vector<std::string>{std::string(kind.modeId) + " mode 1"});
    ASSERT_EQ(filter->put_FilterMode(kind.type, qvrFtpSecurityMode_Allow), S_OK);
    // Drops the announcement of the switch back to allow, so that the first row of the table
    // starts with nothing heard.
    service->Heard();

    // The order of the rows matters: A1 and D1 must be added before the later rows remove them.
    const struct {
        std::function<HRESULT()> call;
        const char* id;
    } changes[] = {
        {[&] { return filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow, CComVariant(u"A1")); },
         kind.addAllow},
        {[&] { return filter->AddFilters(kind.type, qvrFtpSecurityMode_Deny, CComVariant(u"D1")); },
         kind.addDeny},
        {[&] { return filter->RemoveFilters(kind.type, qvrFtpSecurityMode_Allow, CComVariant(u"A1")); },
         kind.removeAllow},
        {[&] { return filter->RemoveFilters(kind.type, qvrFtpSecurityMode_Deny, CComVariant(u"D1")); },
         kind.removeDeny},
        // An item not listed removes nothing and is still announced.
        {[&] { return filter->RemoveFilters(kind.type, qvrFtpSecurityMode_Deny, CComVariant(u"none")); },
         kind.removeDeny},
    };
    for (const auto& change : changes) {
        EXPECT_EQ(change.call(), S_OK) << change.id;
        // The mode is 0 in the rows for the excluded list too, because the number tells the
        // filter's current mode and not which list was edited.
        EXPECT_EQ(service->Heard(), std::vector<std::string>{std::string(change.id) + " mode 0"});
    }
    // A1 has come and gone, so the two original items remain. The names are compared as pointers,
    // which works because kind refers to the kIp object itself.
    EXPECT_EQ(Allowed(), (std::vector<std::string>{kind.item, kind.name == kIp.name ? "*" : "TIF"}));
}

TEST_P(FtpFilter, TheirDifferences) {
    const bool ip = &kind == &kIp;
    // The same item spelt otherwise.
    ASSERT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow,
                                 CComVariant(tessaly::com::toUtf16(kind.spelt).c_str())),
              S_OK);
    EXPECT_EQ(Allowed().size(), ip ? 3u : 2u);
    // The call is announced once for both filters, even though the extension list did not grow.
    EXPECT_EQ(service->Heard().size(), 1u);

    // No items at all.
    const std::string before = Stamped();
    EXPECT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow, CComVariant()),
              ip ? S_FALSE : E_INVALIDARG);
    // The IP filter's S_FALSE goes through the error report like a failure.
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{ip ? "0x1" : "0x80070057"});
    EXPECT_EQ(filter->RemoveFilters(kind.type, qvrFtpSecurityMode_Allow, CComVariant()),
              ip ? S_FALSE : E_INVALIDARG);
    // Takes the codes of the removal away, so that the next check sees those of its own call.
    TakeChainCodes();

    // One empty string to remove, and a string array without its array.
    EXPECT_EQ(filter->RemoveFilters(kind.type, qvrFtpSecurityMode_Allow, CComVariant(u"")),
              ip ? S_OK : TLB_QVR_E_FAILTODELFILTERSXMLNODES);
    EXPECT_EQ(TakeChainCodes(), ip ? std::vector<std::string>{} : std::vector<std::string>{"0x82150509"});
    EXPECT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow, NullArray(VT_BSTR)),
              ip ? S_OK : TLB_QVR_E_FAILTOADDFILTERSXMLNODES);
    EXPECT_EQ(TakeChainCodes(), ip ? std::vector<std::string>{} : std::vector<std::string>{"0x82150508"});
    EXPECT_EQ(filter->RemoveFilters(kind.type, qvrFtpSecurityMode_Allow, NullArray(VT_BSTR)),
              ip ? S_OK : TLB_QVR_E_FAILTODELFILTERSXMLNODES);
    EXPECT_EQ(TakeChainCodes(), ip ? std::vector<std::string>{} : std::vector<std::string>{"0x82150509"});
    // The IP filter announces the three calls that answered S_OK, though they changed nothing. Its
    // two S_FALSE calls add no announcement, and the extension filter refused all five.
    EXPECT_EQ(service->Heard().size(), ip ? 3u : 0u);
    EXPECT_EQ(Stamped(), before);

    // The layout of GetFilters around an empty item.
    CComPtr<IXMLDOMNode> list, empty, added;
    document->selectSingleNode(CComBSTR("/casperon/services/service/" + std::string(kind.allowed)), &list);
    CComPtr<IXMLDOMElement> blank;
    document->createElement(CComBSTR(ip ? u"ip" : u"fileext"), &blank);
    CComPtr<IXMLDOMNode> first;
    list->get_firstChild(&first);
    CComPtr<IXMLDOMNode> second;
    first->get_nextSibling(&second);
    // The blank element goes between the first and the second item, straight into the document and
    // past the filter. insertBefore takes its reference node as a variant, hence the cast to
    // IUnknown.
    list->insertBefore(blank, CComVariant(static_cast<IUnknown*>(second.p)), &added);
    const auto texts = GetFilters(qvrFtpSecurityMode_Allow);
    // The IP filter keeps the empty item's place: the null stands second among four. The extension
    // filter moves the texts together, so PDF, blank, TIF comes out as PDF, TIF and a null in the
    // last slot.
    EXPECT_EQ(texts, ip ? (std::vector<std::string>{"10.0.0.1", "(null)", "*", "010.0.0.1"})
                        : (std::vector<std::string>{"PDF", "TIF", "(null)"}));
}

TEST_P(FtpFilter, AValueArrayAddsItsTextsUpToAValueWithoutTextAndAnnouncesNothingThen) {
    // The number 7 is converted to the text 7. The IP filter accepts pdf as well, so neither
    // filter checks here that an item looks like an address or an extension.
    ASSERT_EQ(
        filter->AddFilters(kind.type, qvrFtpSecurityMode_Deny, Values({CComVariant(u"pdf"), CComVariant(7)})),
        S_OK);
    EXPECT_EQ(List(&kind == &kIp ? "ipfiltering/excludediplist" : "typefiltering/excludedextlist"),
              (std::vector<std::string>{&kind == &kIp ? "0.0.0.0" : "EXE", "pdf", "7"}));
    service->Heard();
    CComVariant null;
    // VT_NULL cannot be converted to a string and gives 0x80020005, the type mismatch, as the
    // inner code of the failure.
    null.vt = VT_NULL;
    EXPECT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow,
                                 Values({CComVariant(u"first"), null, CComVariant(u"third")})),
              TLB_QVR_E_FAILTOADDFILTERSXMLNODES);
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x80020005", "0x82150508"}));
    // The item before the failing one stays in the document, and third is never reached. So this
    // failure leaves a change that the service has not been told of.
    EXPECT_EQ(Allowed().back(), "first");
    EXPECT_TRUE(service->Heard().empty());

    // Items stay as given: a blank before an item makes another one; a one-element array adds its item.
    ASSERT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow, Strings({u" first", nullptr, u""})),
              S_OK);
    ASSERT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow, Values({CComVariant(u"one")})), S_OK);
    // The two original items, first, the one with the leading blank, and one make five. The null
    // and the empty string in the array were skipped without an error.
    EXPECT_EQ(Allowed().size(), 5u);
    const std::string item = &kind == &kIp ? "ip" : "fileext";
    // The raw XML shows three things at once: the element name of new items, the kept blank, and
    // that items are appended in the order given.
    EXPECT_NE(
        Xml("/casperon/services/service/" + std::string(kind.allowed))
            .find("<" + item + ">first</" + item + "><" + item + "> first</" + item + "><" + item + ">one</"),
        std::string::npos);

    CComVariant byReference;
    CComVariant inner(u"x");
    byReference.vt = VT_VARIANT | VT_BYREF;
    byReference.pvarVal = &inner;
    // A reference to a variant is refused even though the inner value is a plain string. The
    // filter does not look through it.
    EXPECT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow, byReference), E_INVALIDARG);
    EXPECT_EQ(filter->RemoveFilters(kind.type, qvrFtpSecurityMode_Allow, CComVariant(3)), E_INVALIDARG);
    // Two calls were refused but one code is found, so codes do not pile up from one call to the
    // next.
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x80070057"});
}

TEST_P(FtpFilter, RemoveAllRemovesEveryItemWithOneAnnouncementAndThenNothing) {
    service->Heard();
    ASSERT_EQ(filter->RemoveAllFilters(kind.type, qvrFtpSecurityMode_Allow), S_OK);
    EXPECT_TRUE(Allowed().empty());
    // Removing two items gives a single announcement, under the same identifier that RemoveFilters
    // uses for this list.
    EXPECT_EQ(service->Heard(), std::vector<std::string>{std::string(kind.removeAllow) + " mode 0"});
    EXPECT_EQ(filter->RemoveAllFilters(kind.type, qvrFtpSecurityMode_Allow), S_FALSE);
    EXPECT_TRUE(service->Heard().empty());
    // An empty list is reported as S_FALSE, which a caller testing with SUCCEEDED would take for
    // success.
    EXPECT_TRUE(GetFilters(qvrFtpSecurityMode_Allow, S_FALSE).empty());
}

TEST_P(FtpFilter, AMissingListFailsEveryEditAndAnnouncesNothing) {
    CComPtr<IXMLDOMNode> list, parent, removed;
    document->selectSingleNode(CComBSTR("/casperon/services/service/" + std::string(kind.allowed)), &list);
    list->get_parentNode(&parent);
    // Takes out the whole list element and not just its items. The edits need that element to
    // exist: they fail and do not create it.
    ASSERT_EQ(parent->removeChild(list, &removed), S_OK);
    const std::string before = Stamped();
    EXPECT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow, CComVariant(u"new")),
              TLB_QVR_E_FAILTOADDFILTERSXMLNODES);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x82150508"});
    EXPECT_EQ(filter->RemoveFilters(kind.type, qvrFtpSecurityMode_Allow, CComVariant(u"new")),
              TLB_QVR_E_FAILTODELFILTERSXMLNODES);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x82150509"});
    EXPECT_TRUE(GetFilters(qvrFtpSecurityMode_Allow, S_FALSE).empty());
    // Reading and removing all treat a missing list like an empty one and answer S_FALSE, unlike
    // the two edits above.
    EXPECT_EQ(filter->RemoveAllFilters(kind.type, qvrFtpSecurityMode_Allow), S_FALSE);
    EXPECT_TRUE(service->Heard().empty());
    EXPECT_EQ(Stamped(), before);
}

TEST_P(FtpFilter, ARefusedAnnouncementTakesAddedItemsOutAgainButNotRemovedOnes) {
    // From here on the service refuses each announcement with this code, which makes the filter
    // fail after it has already changed the document.
    service->answer = TLB_QVR_E_FTPFAILEDTOSETUSERS;
    const auto before = Allowed();
    // One item is new and the other is already listed. Taking the addition back must remove just
    // what this call added, or the original item would be lost too.
    EXPECT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow,
                                 Strings({u"new", tessaly::com::toUtf16(kind.item).c_str()})),
              TLB_QVR_E_FAILTOADDFILTERS);
    // The codes run from the inside out: the service's answer first, the code of the called method
    // last.
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x8215041c", "0x8000ffff", "0x82150505"}));
    EXPECT_EQ(Allowed(), before);
    EXPECT_EQ(filter->RemoveFilters(kind.type, qvrFtpSecurityMode_Allow,
                                    CComVariant(tessaly::com::toUtf16(kind.item).c_str())),
              TLB_QVR_E_FAILTODELFILTERS);
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x8215041c", "0x8000ffff", "0x82150507"}));
    // The removed item is not put back, so after a failed removal the document and the service may
    // differ.
    EXPECT_EQ(Allowed().size(), before.size() - 1);
    // A refused mode change answers with the same code as a refused add. The new mode stays in the
    // document all the same, as ModeOf shows below.
    EXPECT_EQ(filter->put_FilterMode(kind.type, qvrFtpSecurityMode_Deny), TLB_QVR_E_FAILTOADDFILTERS);
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x8215041c", "0x8000ffff", "0x82150505"}));
    EXPECT_EQ(ModeOf(), 1);
    // Three calls, three announcements: refused ones are recorded too, and taking the added items
    // out again is not announced.
    EXPECT_EQ(service->Heard().size(), 3u);

    // Without the switch the document alone changes.
    service->answer = S_OK;
    CComPtr<IXMLDOMNode> element;
    document->selectSingleNode(CComBSTR("/casperon/services/service/" + std::string(kind.element)), &element);
    // The attribute is changed in the document after the filter was created and takes effect on
    // the next call, so the filter does not keep the value from its creation.
    CComQIPtr<IXMLDOMElement>(element)->setAttribute(CComBSTR(u"notifyafterchange"), CComVariant(u"false"));
    EXPECT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow, CComVariant(u"quiet")), S_OK);
    EXPECT_TRUE(service->Heard().empty());
    EXPECT_EQ(Allowed().back(), "quiet");
}

TEST_P(FtpFilter, TheModeReadsOnlyItsTwoTexts) {
    CComPtr<IXMLDOMNode> node;
    document->selectSingleNode(CComBSTR("/casperon/services/service/" + std::string(kind.element)), &node);
    CComQIPtr<IXMLDOMElement> element(node);
    // Starts with the opposite of the expected value, so that the check proves the out value was
    // written.
    QvrFtpSecurityMode mode = qvrFtpSecurityMode_Deny;
    ASSERT_EQ(filter->get_FilterMode(kind.type, &mode), S_OK);
    EXPECT_EQ(mode, qvrFtpSecurityMode_Allow);
    element->setAttribute(CComBSTR(u"filtermode"), CComVariant(u"deny"));
    ASSERT_EQ(filter->get_FilterMode(kind.type, &mode), S_OK);
    EXPECT_EQ(mode, qvrFtpSecurityMode_Deny);
    // The comparison is case-sensitive: Allow with a capital is an invalid mode. The out value
    // still changes from deny to allow, so a caller must look at the result code first.
    element->setAttribute(CComBSTR(u"filtermode"), CComVariant(u"Allow"));
    EXPECT_EQ(filter->get_FilterMode(kind.type, &mode), TLB_QVR_E_INVALIDFILTERMODE);
    EXPECT_EQ(mode, qvrFtpSecurityMode_Allow) << "the out value is set";
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x8215050d"});
    element->removeAttribute(CComBSTR(u"filtermode"));
    EXPECT_EQ(filter->get_FilterMode(kind.type, &mode), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x80020005"});
    // Setting the mode needs the attribute to be there already. Its absence gives the same inner
    // code as reading, followed by the code of the failed update.
    EXPECT_EQ(filter->put_FilterMode(kind.type, qvrFtpSecurityMode_Deny),
              TLB_QVR_E_FAILTOUPDATEFILTERMODEINXML);
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x80020005", "0x8215050a"}));
    EXPECT_TRUE(service->Heard().empty());
}

TEST_P(FtpFilter, PlainChecksAnswerWithoutErrorInformation) {
    const std::string before = Stamped();
    QvrFtpSecurityMode mode = qvrFtpSecurityMode_Allow;
    CComVariant items;
    // Each pair holds a call and its expected code. In these cases a wrong filter type, a mode
    // outside the two values or a null pointer is answered by the return code alone.
    const std::vector<std::pair<std::function<HRESULT()>, HRESULT>> calls{
        {[&] { return filter->get_FilterMode(kind.other, &mode); }, TLB_QVR_E_INVALIDFILTERTYPE},
        {[&] { return filter->get_FilterMode(kind.type, nullptr); }, E_POINTER},
        {[&] { return filter->put_FilterMode(kind.other, qvrFtpSecurityMode_Allow); },
         TLB_QVR_E_INVALIDFILTERTYPE},
        {[&] { return filter->put_FilterMode(kind.type, static_cast<QvrFtpSecurityMode>(2)); },
         TLB_QVR_E_INVALIDFILTERMODE},
        {[&] { return filter->AddFilters(kind.other, qvrFtpSecurityMode_Allow, CComVariant(u"x")); },
         TLB_QVR_E_INVALIDFILTERTYPE},
        {[&] {
             return filter->AddFilters(kind.type, static_cast<QvrFtpSecurityMode>(-1), CComVariant(u"x"));
         },
         TLB_QVR_E_INVALIDFILTERMODE},
        {[&] { return filter->GetFilters(kind.other, qvrFtpSecurityMode_Allow, &items); },
         TLB_QVR_E_INVALIDFILTERTYPE},
        {[&] { return filter->RemoveFilters(kind.other, qvrFtpSecurityMode_Allow, CComVariant(u"x")); },
         TLB_QVR_E_INVALIDFILTERTYPE},
        {[&] { return filter->RemoveAllFilters(kind.other, qvrFtpSecurityMode_Allow); },
         TLB_QVR_E_INVALIDFILTERTYPE},
        {[&] { return filter->RemoveAllFilters(kind.type, static_cast<QvrFtpSecurityMode>(5)); },
         TLB_QVR_E_INVALIDFILTERMODE},
    };
    for (const auto& [call, expected] : calls) {
        EXPECT_EQ(call(), expected);
        // Checked after each call, so a row that started to leave error information would be
        // caught at that row.
        EXPECT_TRUE(TakeChainCodes().empty());
    }
    // The items' type is tested before the filter type.
    EXPECT_EQ(filter->AddFilters(kind.other, qvrFtpSecurityMode_Allow, CComVariant(1.5)), E_INVALIDARG);
    EXPECT_EQ(TakeChainCodes(), std::vector<std::string>{"0x80070057"});
    // A null out pointer is handled differently here than in get_FilterMode: the pointer error is
    // wrapped in the method's own code and error information is left.
    EXPECT_EQ(filter->GetFilters(kind.type, qvrFtpSecurityMode_Allow, nullptr),
              TLB_QVR_E_FTPFAILEDTOGETFILTERS);
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x80004003", "0x82150420"}));
    EXPECT_EQ(Stamped(), before);
    EXPECT_TRUE(service->Heard().empty());
}

TEST_P(FtpFilter, ReferenceInterfacesAndAFilterWhoseElementIsGone) {
    CComPtr<_IVarnoXBPropertyObjectMarker> marker;
    ASSERT_EQ(filter->QueryInterface(IID__IVarnoXBPropertyObjectMarker, reinterpret_cast<void**>(&marker)),
              S_OK);
    CComBSTR reference;
    ASSERT_EQ(marker->GetObjectRef(&reference), S_OK);
    // The reference names the service element by its serviceID and not the filter's own element.
    // The %id% at its end is literal text.
    EXPECT_EQ(reference.utf8(), "/casperon/services/service[@serviceID='ftp']/%id%");
    EXPECT_EQ(marker->GetObjectRef(nullptr), E_INVALIDARG);
    EXPECT_TRUE(TakeChainCodes().empty());
    CComPtr<IXMLDOMNode> serviceNode;
    document->selectSingleNode(CComBSTR(u"/casperon/services/service"), &serviceNode);
    // The existing filter lives on while the attribute its path depends on disappears. This sets
    // up both the failed creation below and the calls at the end of the test.
    CComQIPtr<IXMLDOMElement>(serviceNode)->removeAttribute(CComBSTR(u"serviceID"));
    CComPtr<IVarnoXBFTPFilter> unnamed;
    ASSERT_EQ(Create(*kind.clsid, kind.element, unnamed), E_INVALIDARG) << "the path names the serviceID";

    for (const IID& iid : {IID_IVarnoXBFTPFilter, IID_IDispatch, IID_ISupportErrorInfo,
                           IID__IVarnoXBPropertyObjectMarker, IID_IExternalConnection}) {
        CComPtr<IUnknown> found;
        EXPECT_EQ(filter->QueryInterface(iid, reinterpret_cast<void**>(&found)), S_OK);
    }
    CComPtr<IUnknown> notify;
    EXPECT_EQ(filter->QueryInterface(IID_IVarnoXBNotify, reinterpret_cast<void**>(&notify)), E_NOINTERFACE);
    CComPtr<IClassFactory> plain;
    // The class object does not offer the standard IClassFactory. Filters are created through
    // IVarnoXBClassFactory, as the next test does.
    EXPECT_EQ(CoGetClassObject(*kind.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&plain)),
              E_NOINTERFACE);

    // The service element has lost its identifier: every member finds no element.
    QvrFtpSecurityMode mode = qvrFtpSecurityMode_Allow;
    // The filter was created while the identifier existed and fails now, so it looks its element
    // up during the call.
    EXPECT_EQ(filter->get_FilterMode(kind.type, &mode), TLB_QVR_E_INVALIDOBJ);
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x80004003", "0x82151102"}));
    EXPECT_EQ(filter->put_FilterMode(kind.type, qvrFtpSecurityMode_Deny),
              TLB_QVR_E_FAILTOUPDATEFILTERMODEINXML);
    // The first two codes come from the lookup and are the same for the calls that follow. Each of
    // these methods then adds its own code at the end.
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x80004003", "0x82151102", "0x8215050a"}));
    EXPECT_EQ(filter->AddFilters(kind.type, qvrFtpSecurityMode_Allow, CComVariant(u"x")),
              TLB_QVR_E_FAILTOADDFILTERSXMLNODES);
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x80004003", "0x82151102", "0x82150508"}));
    CComVariant items;
    EXPECT_EQ(filter->GetFilters(kind.type, qvrFtpSecurityMode_Allow, &items),
              TLB_QVR_E_FTPFAILEDTOGETFILTERS);
    EXPECT_EQ(TakeChainCodes(), (std::vector<std::string>{"0x80004003", "0x82151102", "0x82150420"}));
    // The string from the first call must be freed before its address is passed as an out value
    // again, or it would leak.
    reference.Empty();
    EXPECT_EQ(marker->GetObjectRef(&reference), TLB_QVR_E_INVALIDOBJ);
}

TEST_P(FtpFilter, AServiceElementWithoutIdentifierGivesAnEmptyOne) {
    Load(std::string("<x/>"));
    // Replaces the loaded document with one whose service element has no serviceID attribute at
    // all, but the same two filter elements.
    const std::string xml =
        "<casperon><services><service>" + std::string(kLists) + "</service></services></casperon>";
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(document->loadXML(CComBSTR(xml), &loaded), S_OK);
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(*kind.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IVarnoXBClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<_IVarnoXBPropertyObjectMarker> marker;
    // The factory is called directly with a path that does not mention serviceID, because a path
    // that names it would find no element in this document.
    ASSERT_EQ(factory->CreateInstance(
                  nullptr, document, CComBSTR("/casperon/services/service/" + std::string(kind.element)),
                  held, FALSE, IID__IVarnoXBPropertyObjectMarker, reinterpret_cast<void**>(&marker)),
              S_OK);
    CComBSTR reference;
    ASSERT_EQ(marker->GetObjectRef(&reference), S_OK);
    // The missing attribute is written as an empty identifier and GetObjectRef still succeeds. The
    // path therefore asks for an empty serviceID, which an element without the attribute does not
    // match.
    EXPECT_EQ(reference.utf8(), "/casperon/services/service[@serviceID='']/%id%");
}

} // namespace
} // namespace casperon
