// The document classes through the entry points of their in-process server.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/classfactory.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "xml/dom.h"
#include "xml/xmlhttp.h"

namespace {

using GetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNow = HRESULT (*)();

// Loads the server for each test and reaches it through its exported entry points, as a COM
// runtime would. The assertions in SetUp keep a test body from running with a null function
// pointer.
class DomServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the symbols at load time, so an unresolved one fails here with a
        // message from dlerror and not in the middle of a test. RTLD_LOCAL keeps the server's
        // symbols from satisfying those of libraries loaded later.
        library_ = dlopen(TESSALY_DOM_SERVER, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        getClassObject_ = reinterpret_cast<GetClassObject>(dlsym(library_, "DllGetClassObject"));
        canUnloadNow_ = reinterpret_cast<CanUnloadNow>(dlsym(library_, "DllCanUnloadNow"));
        ASSERT_NE(getClassObject_, nullptr);
        ASSERT_NE(canUnloadNow_, nullptr);
        ASSERT_NE(dlsym(library_, "DllRegisterServer"), nullptr);
        ASSERT_NE(dlsym(library_, "DllUnregisterServer"), nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the handle may still be null.
        if (library_) {
            dlclose(library_);
        }
    }

    void* library_ = nullptr;
    GetClassObject getClassObject_ = nullptr;
    CanUnloadNow canUnloadNow_ = nullptr;
};

TEST_F(DomServerTest, EachClassMakesWorkingDocuments) {
    for (const CLSID* clsid :
         {&CLSID_FreeThreadedDOMDocument30, &CLSID_DOMDocument, &CLSID_DOMDocumentVersionIndependent}) {
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject_(*clsid, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory)), S_OK);
        CComPtr<IXMLDOMDocument2> document;
        ASSERT_EQ(
            factory->CreateInstance(nullptr, __uuidof(IXMLDOMDocument2), reinterpret_cast<void**>(&document)),
            S_OK);
        // The factory and the document are still held at this point, so the server has to refuse
        // to be unloaded.
        EXPECT_EQ(canUnloadNow_(), S_FALSE);
        BSTR text = tessaly::com::allocBstr(std::u16string_view(u"<a/>"));
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(document->loadXML(text, &ok), S_OK);
        SysFreeString(text);
        CComPtr<IUnknown> aggregated;
        // Passing an outer object asks for aggregation, which these classes do not support. The
        // request is for IID_IUnknown, the one interface COM allows in that case, so the refusal
        // is not caused by the interface asked for.
        EXPECT_EQ(factory->CreateInstance(document, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
                  CLASS_E_NOAGGREGATION);
    }
    const CLSID other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    CComPtr<IClassFactory> none;
    EXPECT_EQ(getClassObject_(other, __uuidof(IClassFactory), reinterpret_cast<void**>(&none)),
              CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(DomServerTest, RegisteredClassesAreCreatedByProgId) {
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library_, "DllRegisterServer"));
    const auto unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(library_, "DllUnregisterServer"));
    // Registration comes first because the ProgID lookups below depend on the entries it makes.
    // They are removed again after CoUninitialize, and the last lookup checks that they are gone.
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // The versioned and the plain FreeThreadedDOMDocument names lead to one class, while the two
    // DOMDocument names each have a class ID of their own.
    const std::pair<const char16_t*, const CLSID*> classes[] = {
        {u"Msxml2.FreeThreadedDOMDocument.3.0", &CLSID_FreeThreadedDOMDocument30},
        {u"Msxml2.FreeThreadedDOMDocument", &CLSID_FreeThreadedDOMDocument30},
        {u"Microsoft.XMLDOM", &CLSID_DOMDocument},
        {u"Msxml2.DOMDocument", &CLSID_DOMDocumentVersionIndependent}};
    for (const auto& [progId, expected] : classes) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, *expected);
        // Declared inside the loop so that each document is released before CoUninitialize ends
        // COM on this thread.
        CComPtr<IXMLDOMDocument2> document;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, __uuidof(IXMLDOMDocument2),
                                   reinterpret_cast<void**>(&document)),
                  S_OK);
        BSTR text = tessaly::com::allocBstr(std::u16string_view(u"<casperon/>"));
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(document->loadXML(text, &ok), S_OK);
        SysFreeString(text);
    }
    CoUninitialize();
    ASSERT_EQ(unregisterServer(), S_OK);
    CLSID gone{};
    EXPECT_FALSE(SUCCEEDED(CLSIDFromProgID(u"Microsoft.XMLDOM", &gone)));
}

TEST_F(DomServerTest, RequestClassByBothProgIdsAndLateBound) {
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library_, "DllRegisterServer"));
    const auto unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(library_, "DllUnregisterServer"));
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // Both names must give the same class ID, so a script gets the same object with or without the
    // version.
    for (const char16_t* progId : {u"Msxml2.XMLHTTP", u"Msxml2.XMLHTTP.3.0"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_XMLHTTP30);
        CComPtr<IDispatch> request;
        ASSERT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&request)),
            S_OK);
        // open("GET", url) with async, user and password left out, then readyState.
        std::u16string openName = u"open", stateName = u"readyState";
        // GetIDsOfNames takes pointers to writable characters, hence the string objects instead of
        // literals.
        LPOLESTR names[] = {openName.data(), stateName.data()};
        DISPID ids[2] = {};
        // The names are looked up one at a time because a single call treats the first as the
        // member and the rest as the names of its parameters. Asked for together, readyState would
        // be sought among the arguments of open.
        ASSERT_EQ(request->GetIDsOfNames(IID_NULL, &names[0], 1, 0, &ids[0]), S_OK);
        ASSERT_EQ(request->GetIDsOfNames(IID_NULL, &names[1], 1, 0, &ids[1]), S_OK);
        CComVariant args[] = {CComVariant(u"http://127.0.0.1/"), CComVariant(u"GET")}; // last argument first
        // Two arguments and none of them named, so the object has to fill in the other three
        // itself.
        DISPPARAMS openParams{args, nullptr, 2, 0};
        ASSERT_EQ(
            request->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &openParams, nullptr, nullptr, nullptr),
            S_OK);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        CComVariant state;
        ASSERT_EQ(request->Invoke(ids[1], IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &state, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(state.vt, VT_I4);
        // State 1 shows that the late-bound open took effect. Nothing is sent, so the test needs
        // no server at that address.
        EXPECT_EQ(state.lVal, 1);
    }
    CoUninitialize();
    ASSERT_EQ(unregisterServer(), S_OK);
    CLSID gone{};
    EXPECT_FALSE(SUCCEEDED(CLSIDFromProgID(u"Msxml2.XMLHTTP", &gone)));
}

} // namespace
