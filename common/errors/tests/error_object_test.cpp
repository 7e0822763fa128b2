// The error object that carries an error as a value.
#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "errors/error_object.h"

namespace {

// CreateInstance hands back an object that has no reference yet, so the CComPtr built here takes
// the first one and its release destroys the object.
CComPtr<IVarnoXBError> fresh() {
    CComObject<QVR::CVarnoXBError>* object = nullptr;
    EXPECT_EQ(CComObject<QVR::CVarnoXBError>::CreateInstance(&object), S_OK);
    return CComPtr<IVarnoXBError>(object);
}

TEST(ErrorObject, AFreshObjectAnswersEFailAndNullTexts) {
    const auto error = fresh();
    LONG code = 0;
    EXPECT_EQ(error->get_ErrorCode(&code), S_OK);
    EXPECT_EQ(code, E_FAIL);
    CComBSTR description(u"x"), source(u"x");
    // An out-parameter overwrites the pointer without freeing it, so both strings are released
    // before their addresses are handed over.
    description.Empty();
    source.Empty();
    EXPECT_EQ(error->get_Description(&description), S_OK);
    EXPECT_EQ(error->get_Source(&source), S_OK);
    EXPECT_EQ(description.m_str, nullptr);
    EXPECT_EQ(source.m_str, nullptr);
}

// The second RecordErr passes one null and two empty texts; all three fields read back as null
// instead of keeping "Text", while the code moves from 7 to 8.
TEST(ErrorObject, EmptyTextsClearTheirFields) {
    const auto error = fresh();
    CComBSTR text(u"Text"), empty(u""), iid(u"{IID}");
    ASSERT_EQ(error->RecordErr(text, 7, iid, text, text), S_OK);
    ASSERT_EQ(error->RecordErr(empty, 8, iid, nullptr, empty), S_OK);
    CComBSTR description, helpFile, source, iidText;
    error->get_Description(&description);
    error->get_HelpFile(&helpFile);
    error->get_Source(&source);
    error->get_IID(&iidText);
    EXPECT_EQ(description.m_str, nullptr);
    EXPECT_EQ(helpFile.m_str, nullptr);
    EXPECT_EQ(source.m_str, nullptr);
    EXPECT_EQ(iidText.view(), u"{IID}");
    LONG code = 0;
    error->get_ErrorCode(&code);
    EXPECT_EQ(code, 8);
}

// A null class identifier or a null text yields no object. The test registers no ProgID, and the
// source is expected as GUID text.
TEST(ErrorObject, CreateVarnoXBErrorNamesTheClassAndInterface) {
    EXPECT_EQ(QVR::CreateVarnoXBError(&GUID_NULL, "text", &IID_IVarnoXBService, E_FAIL), nullptr);
    EXPECT_EQ(QVR::CreateVarnoXBError(&CLSID_VarnoXBQuarrine, nullptr, &IID_IVarnoXBService, E_FAIL),
              nullptr);
    CComPtr<IVarnoXBError> error;
    // Attach takes over the reference that the returned pointer already carries; assigning it
    // would add a second one and leak the object.
    error.Attach(QVR::CreateVarnoXBError(&CLSID_VarnoXBQuarrine, "Failed to Start Quarrine.",
                                         &IID_IVarnoXBService, static_cast<HRESULT>(0x82150427)));
    ASSERT_TRUE(error);
    CComBSTR description, source, iid;
    LONG code = 0;
    error->get_Description(&description);
    error->get_Source(&source);
    error->get_IID(&iid);
    error->get_ErrorCode(&code);
    EXPECT_EQ(description.view(), u"Failed to Start Quarrine.");
    EXPECT_EQ(source.view(), u"{AAAC5B11-EBFD-4F55-8A90-8E7C68B361A6}");
    EXPECT_EQ(iid.view(), u"{E0BD16EC-C4E2-47EC-BA19-4E41AE357156}");
    EXPECT_EQ(code, static_cast<LONG>(0x82150427));
}

TEST(ErrorObject, LateBoundCallsReachTheSameMembers) {
    CComPtr<IVarnoXBError> error;
    error.Attach(QVR::CreateVarnoXBError(&CLSID_VarnoXBQuarrine, "Late", &IID_IVarnoXBService, E_FAIL));
    ASSERT_TRUE(error);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    result.vt = VT_EMPTY;
    // DISPID 0 is the default member, and a property get on it must answer the description.
    ASSERT_EQ(error->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(tessaly::com::view(result.bstrVal), u"Late");
    // The caller owns the BSTR inside the result, and a plain VARIANT frees nothing by itself.
    VariantClear(&result);
}

} // namespace
