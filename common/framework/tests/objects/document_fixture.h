// A thread in the single-threaded apartment with a fake application object, a free-threaded document and
// the class objects of the test classes registered in the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "com/runtime.h"
#include "test_objects.h"
#include "xml/dom.h"

namespace testobjects {

class DocumentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        journal.clear();
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, __uuidof(IXMLDOMDocument),
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        RegisterClass<CTestItem>(CLSID_TestItem);
        RegisterClass<CPlainItem>(CLSID_PlainItem);
    }
    void TearDown() override {
        for (const DWORD cookie : classCookies)
            CoRevokeClassObject(cookie);
        document.Release();
        EXPECT_EQ(app->references, 0u);
        CoUninitialize();
    }

    void Load(std::string_view xml) {
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(document->loadXML(CComBSTR(xml), &loaded), S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE);
    }
    IUnknown* Application() const { return static_cast<IVarnoCasperon*>(app); }

    // A new object of the class bound to path, through its class object; its parent is the application object
    // unless given.
    HRESULT Create(std::string_view path, BOOL named, CComPtr<IUnknown>& object) {
        return Create(path, named, object, Application());
    }
    HRESULT Create(std::string_view path, BOOL named, CComPtr<IUnknown>& object, IUnknown* parent,
                   REFCLSID clsid = CLSID_TestItem) {
        CComPtr<IVarnoXBClassFactory> factory;
        const HRESULT hr =
            CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, __uuidof(IVarnoXBClassFactory),
                             reinterpret_cast<void**>(&factory));
        if (FAILED(hr))
            return hr;
        return factory->CreateInstance(nullptr, document, CComBSTR(path), parent, named, IID_IUnknown,
                                       reinterpret_cast<void**>(&object));
    }
    static CTestItem* Item(IUnknown* object) {
        CComPtr<ITestItem> item;
        EXPECT_EQ(object->QueryInterface(&item), S_OK);
        return static_cast<CTestItem*>(item.p);
    }
    // The XML text of the node xpath selects, empty when none.
    std::string Xml(std::string_view xpath) const {
        CComPtr<IXMLDOMNode> node;
        document->selectSingleNode(CComBSTR(xpath), &node);
        CComBSTR text;
        if (node)
            node->get_xml(&text);
        return text.utf8();
    }
    // The journal entries that begin with prefix.
    static std::vector<std::string> Entries(std::string_view prefix) {
        std::vector<std::string> found;
        for (const std::string& entry : journal)
            if (entry.starts_with(prefix))
                found.push_back(entry);
        return found;
    }

    FakeApplication application;
    FakeApplication* const app = &application;
    CComPtr<IXMLDOMDocument> document;

private:
    template <class T>
    void RegisterClass(REFCLSID clsid) {
        CComPtr<IUnknown> factory;
        ASSERT_EQ(T::template _ClassFactoryCreatorClass<true>::CreateInstance(
                      nullptr, IID_IUnknown, reinterpret_cast<void**>(&factory)),
                  S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        classCookies.push_back(cookie);
    }

    std::vector<DWORD> classCookies;
};

} // namespace testobjects
