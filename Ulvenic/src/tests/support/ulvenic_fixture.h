// A test in a single-threaded apartment of its own, with Ulvenic registered in the test's data root, a
// free-threaded document and the test thing class.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/comptr.h"
#include "com/enumvariant.h"

namespace ulvenic::testing {

// Runs the registration tool on the library (with /u to unregister); its exit code.
int RunRegistrationTool(bool unregister = false);
// The source and description of the thread's error information, taken from the thread; empty without one.
struct ErrorText {
    std::string source;
    std::string description;
};
ErrorText TakeError();
std::string TakeErrorDescription();
// The HR entries of an ErrorInfos description, oldest first.
std::vector<std::string> ErrorCodesIn(const std::string& description);
// Those of the thread's error information, taken from the thread.
std::vector<std::string> ErrorCodes();

// The names of the property objects an enumerator yields from where it stands.
std::vector<std::string> EnumeratedNames(IEnumVARIANT* items);

class UlvenicTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    void Load(std::string_view xml);
    // The XML of the node xpath selects, empty when none.
    std::string Xml(std::string_view xpath) const;
    // A properties collection of the library on the root element at path, below parent.
    HRESULT MakeProperties(std::string_view path, IUnknown* parent, CComPtr<IVarnoXBProperties>& made);
    CComPtr<IVarnoXBProperties> Properties(std::string_view path, IUnknown* parent = nullptr);
    // The item of that name, asserted to exist.
    static CComPtr<IVarnoXBProperty> Item(IVarnoXBProperties* properties, const char16_t* name);

    CComPtr<IXMLDOMDocument> document;
    CComPtr<IXMLDOMNode> root;

private:
    DWORD thingCookie_ = 0;
};

} // namespace ulvenic::testing
