// CVarnoXBProperty: one setting of a document object, a live view on its property element under a properties
// collection, which is its parent. Reading gives the element's typed value; writing checks access and type,
// lets the objects up the Parent chain veto the change, stores the value's text and tells them it changed.
#pragma once

#include <memory>

#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/supporterrorinfoimpl.h"
#include "errors/error_reporter.h"
#include "framework/class_factory.h"
#include "framework/object_base.h"
#include "framework/xml.h"

namespace ulvenic {

class CVarnoXBProperty
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CVarnoXBProperty, &CLSID_VarnoXBProperty>,
      public IDispatchImpl<IVarnoXBProperty>,
      public ISupportErrorInfoImpl<&IID_IVarnoXBProperty>,
      public QVR::CXBObjectBase<CVarnoXBProperty>,
      public QVR::CVarnoXBErrReporter<CVarnoXBProperty, &CLSID_VarnoXBProperty, &IID_IVarnoXBProperty> {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBProperty.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBProperty",
                           .description = u"VarnoXBProperty Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBProperty>)
    BEGIN_COM_MAP(CVarnoXBProperty)
    COM_INTERFACE_ENTRY(IVarnoXBProperty)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    // A property exists only under a properties collection, on an element with a name and a value child.
    HRESULT OnConstruct() override;
    void OnRelease() override { xml_.reset(); }

    // IVarnoXBProperty
    HRESULT get_Value(VARIANT* value) override;
    HRESULT put_Value(VARIANT value) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT get_Status(QvrPropStatus* status) override;
    HRESULT get_Options(LONG* options) override;
    HRESULT get_Default(VARIANT* value) override;
    HRESULT get_Type(QvrPropType* type) override;
    HRESULT get_Parent(IDispatch** parent) override;

    // S_OK when value may be stored as a value of type; else the code of the refusal. An OBJECT value whose
    // data is all zero becomes a null object.
    static HRESULT ValidateValue(VARIANT& value, QvrPropType type, IXMLDOMNode* element);

private:
    // The element, after the checks every accessor makes (a null out pointer is the caller's).
    CComPtr<IXMLDOMNode> Element();
    // The typed value of the element, through the property a LINKED value refers to.
    CComVariant ReadValue(IXMLDOMNode* element);
    // Reports the specific code, then the general one, which is the answer.
    HRESULT ReportPair(HRESULT specific, HRESULT general);

    std::unique_ptr<QVR::CXML> xml_;
};

// Whether two values of a property are the same: both null, equal to the platform's comparison, or, where one
// is an object, with byte-equal texts of their default properties.
bool PropertyValuesEqual(const VARIANT& a, const VARIANT& b);

} // namespace ulvenic
