// The library's classes as registered: the ProgIDs, the copier class object that makes the driver a copier
// element names, and the legacy copier class that resolves by name but has no server.
#include <gtest/gtest.h>

#include "com/guidtext.h"
#include "copiers_process.h"

namespace quellin::testing {
namespace {

using Classes = CopiersProcess;

// The versioned and the version-independent ProgID must lead to one CLSID. XBSDK.CprCgr resolves
// like the others, although the next test gets no class object for it.
TEST_F(Classes, TheProgIdsResolveToTheirClasses) {
    struct Row {
        const char16_t* progId;
        const char* clsid;
    };
    const Row rows[] = {{u"XBSDK.VarnoXBCopiers", "{1C8DFEBF-6CC2-4FE0-8171-C15FCCA77CA8}"},
                        {u"XBSDK.VarnoXBCopiers.1", "{1C8DFEBF-6CC2-4FE0-8171-C15FCCA77CA8}"},
                        {u"XBSDK.VarnoXBCopier", "{9F77E8B8-CCAF-4452-85BC-13090C283622}"},
                        {u"XBSDK.VarnoXBCopier.1", "{9F77E8B8-CCAF-4452-85BC-13090C283622}"},
                        {u"XBSDK.CprCgr", "{144F3B7A-A5DA-4C99-96D6-700E4E888E61}"},
                        {u"XBSDK.CprCgr.1", "{144F3B7A-A5DA-4C99-96D6-700E4E888E61}"}};
    for (const Row& row : rows) {
        CLSID clsid{};
        // An unresolved ProgID ends the test, as there would be no CLSID worth comparing; a wrong
        // CLSID lets the remaining rows run.
        ASSERT_EQ(CLSIDFromProgID(row.progId, &clsid), S_OK);
        EXPECT_EQ(tessaly::com::formatGuid(clsid), row.clsid);
    }
}

// The expected code differs from REGDB_E_CLASSNOTREG, COM's answer for a class that is not
// registered.
TEST_F(Classes, TheLegacyCopierClassHasNoClassObject) {
    CComPtr<IUnknown> factory;
    EXPECT_EQ(CoGetClassObject(CLSID_CprCgr, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown,
                               reinterpret_cast<void**>(&factory)),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(factory);
}

// This class object is asked for its own factory interface, whose CreateInstance takes a document
// and the XPath of the copier element in it.
TEST_F(Classes, TheCopierClassObjectRefusesAnElementThatNamesNoDriver) {
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_VarnoXBCopier, CLSCTX_INPROC_SERVER, nullptr, IID_IVarnoXBClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IXMLDOMDocument> document;
    ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&document)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML answers S_FALSE for text it cannot parse, so S_OK is enough to show that both
    // elements are there.
    ASSERT_EQ(document->loadXML(CComBSTR(u"<copierdata><copier ip='192.0.2.7'/>"
                                         u"<copier ip='192.0.2.8' GUID='not a class'/></copierdata>"),
                                &loaded),
              S_OK);
    // In turn: an element without a GUID, one whose GUID is no class identifier, and a path that
    // selects nothing. XPath counts from 1, so copier[1] is 192.0.2.7.
    for (const char16_t* path : {u"//copier[1]", u"//copier[2]", u"//nothing"}) {
        CComPtr<IUnknown> made;
        EXPECT_EQ(factory->CreateInstance(nullptr, document, CComBSTR(path), nullptr, FALSE,
                                          IID_IVarnoXBCopier, reinterpret_cast<void**>(&made)),
                  E_INVALIDARG)
            << tessaly::com::toUtf8(path);
        // A refusal must leave the out pointer null, or the smart pointer would release something
        // it was not given.
        EXPECT_FALSE(made);
    }
}

} // namespace
} // namespace quellin::testing
