/*
 * Gives each test a COM apartment, a DOM document and the registered test class, with helpers to
 * load XML, make properties for a path and read errors. The library is registered once per suite,
 * the rest is set up for each test and let go before COM is left. A test calls Load before it
 * makes properties, because the loaded root element is what the factory is given.
 */
#include "ulvenic_fixture.h"

#include <regex>

#include "XBSDKInternal.h"
#include "com/combstr.h"
#include "com/comvariant.h"
#include "com/errorinfo.h"
#include "com/runtime.h"
#include "test_thing.h"
#include "testsupport/process.h"
#include "xml/dom.h"

namespace ulvenic::testing {

int RunRegistrationTool(bool unregister) {
    std::vector<std::string> argv{ULVENIC_REGSVR, "/s"};
    if (unregister)
        argv.push_back("/u");
    argv.push_back(ULVENIC_LIBRARY);
    return tessaly::testing::runProcess(argv).exitCode;
}

// GetErrorInfo also clears the thread's error object, so a second call gives empty strings. With
// no error set it returns S_FALSE, which FAILED would let through, hence the comparison with S_OK.
ErrorText TakeError() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK)
        return {};
    CComBSTR source, description;
    info->GetSource(&source);
    info->GetDescription(&description);
    return {source.utf8(), description.utf8()};
}

std::string TakeErrorDescription() {
    return TakeError().description;
}

std::vector<std::string> ErrorCodesIn(const std::string& description) {
    std::vector<std::string> codes;
    // The group takes the text up to the next tag, so "<HR>A</HR> x <HR>B</HR>" gives "A" and "B"
    // in that order. The expression is static so that it is compiled only once.
    static const std::regex code("<HR>([^<]*)</HR>");
    for (auto it = std::sregex_iterator(description.begin(), description.end(), code);
         it != std::sregex_iterator(); ++it)
        codes.push_back((*it)[1]);
    return codes;
}

std::vector<std::string> ErrorCodes() {
    return ErrorCodesIn(TakeErrorDescription());
}

std::vector<std::string> EnumeratedNames(IEnumVARIANT* items) {
    std::vector<std::string> names;
    for (;;) {
        // Declared inside the loop so that each round starts with an empty variant and the last
        // item is released.
        CComVariant item;
        ULONG fetched = 0;
        if (items->Next(1, &item, &fetched) != S_OK)
            break;
        CComPtr<IVarnoXBProperty> property;
        CComBSTR name;
        EXPECT_EQ(item.vt, VT_DISPATCH);
        // The type is tested before pdispVal is used. An item that isn't a property still adds an
        // entry, so the names keep their positions and count.
        if (item.vt != VT_DISPATCH || FAILED(item.pdispVal->QueryInterface(&property)) ||
            FAILED(property->get_Name(&name)))
            names.push_back("<no property>");
        else
            names.push_back(name.utf8());
    }
    return names;
}

void UlvenicTest::SetUpTestSuite() {
    ASSERT_EQ(RunRegistrationTool(), 0);
}

void UlvenicTest::SetUp() {
    // S_FALSE would mean the thread is already in an apartment, so anything but S_OK stops the
    // test.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&document)),
              S_OK);
    thingCookie_ = RegisterTestThing();
    ASSERT_NE(thingCookie_, 0u);
}

// The pointers are released here because the fixture's members are destroyed only after
// CoUninitialize has run. Clearing the error object keeps a leftover error out of the next test.
void UlvenicTest::TearDown() {
    root.Release();
    document.Release();
    CoRevokeClassObject(thingCookie_);
    SetErrorInfo(0, nullptr);
    CoUninitialize();
}

void UlvenicTest::Load(std::string_view xml) {
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(document->loadXML(CComBSTR(xml), &loaded), S_OK);
    ASSERT_EQ(loaded, VARIANT_TRUE) << xml;
    CComPtr<IXMLDOMElement> element;
    ASSERT_EQ(document->get_documentElement(&element), S_OK);
    // A second Load in the same test finds root still set, and its old reference must go before
    // the address is passed as an out parameter.
    root.Release();
    ASSERT_EQ(element->QueryInterface(&root), S_OK);
}

// Gives the first match only, and an empty string if nothing matches.
std::string UlvenicTest::Xml(std::string_view xpath) const {
    CComPtr<IXMLDOMNode> node;
    document->selectSingleNode(CComBSTR(xpath), &node);
    CComBSTR text;
    if (node)
        node->get_xml(&text);
    return text.utf8();
}

// Asks the class object for its own factory interface, whose CreateInstance also takes the
// element, path and parent. If the class object can't be had, made keeps its old value; otherwise
// it is emptied before the call.
HRESULT UlvenicTest::MakeProperties(std::string_view path, IUnknown* parent,
                                    CComPtr<IVarnoXBProperties>& made) {
    CComPtr<IVarnoXBClassFactory> factory;
    const HRESULT hr = CoGetClassObject(CLSID_VarnoXBProperties, CLSCTX_INPROC_SERVER, nullptr,
                                        IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    made.Release();
    return factory->CreateInstance(nullptr, root, CComBSTR(path), parent, FALSE, IID_IVarnoXBProperties,
                                   reinterpret_cast<void**>(&made));
}

// Uses EXPECT_EQ because the ASSERT macros need a function that returns void. After a failure the
// test goes on, and the pointer returned may be null.
CComPtr<IVarnoXBProperties> UlvenicTest::Properties(std::string_view path, IUnknown* parent) {
    CComPtr<IVarnoXBProperties> made;
    EXPECT_EQ(MakeProperties(path, parent, made), S_OK) << path;
    return made;
}

CComPtr<IVarnoXBProperty> UlvenicTest::Item(IVarnoXBProperties* properties, const char16_t* name) {
    CComPtr<IVarnoXBProperty> property;
    EXPECT_EQ(properties->get_Item(CComVariant(name), &property), S_OK) << tessaly::com::toUtf8(name);
    return property;
}

} // namespace ulvenic::testing
