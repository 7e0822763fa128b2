// Objects that can be the values of OBJECT properties. A thing is a document object of a test class bound to
// a `thing` element; its default property is the element's id, its Path the path it was bound to, and it
// names itself by the objectref "/casperon/things/thing[@id='%id%']". A stray object answers a default
// property but is no document object and has no marker; a marked object has the marker but no class.
#pragma once

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "com/comcoclass.h"
#include "com/objectroot.h"
#include "com/persist.h"
#include "com/registration.h"
#include "framework/class_factory.h"
#include "framework/object_base.h"

namespace ulvenic::testing {

inline constexpr CLSID CLSID_TestThing{
    0x6A41C0D2, 0x52E4, 0x4B8E, {0x9C, 0x1A, 0x3D, 0x70, 0x5B, 0x21, 0xE4, 0x90}};
inline constexpr const char16_t* testThingProgId = u"Ulvenic.TestThing.1";

inline constexpr DISPID thingPathId = 2;

class TestThing : public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<TestThing, &CLSID_TestThing>,
                  public IDispatch,
                  public _IVarnoXBPropertyObjectMarker,
                  public IPersist,
                  public QVR::CXBObjectBase<TestThing> {
public:
    DECLARE_REGISTRY_TABLE(.progId = testThingProgId, .description = u"TestThing Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<TestThing>)
    BEGIN_COM_MAP(TestThing)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(_IVarnoXBPropertyObjectMarker)
    COM_INTERFACE_ENTRY(IPersist)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   UINT*) override;
    HRESULT GetObjectRef(BSTR* objectRef) override;
    HRESULT GetClassID(CLSID* clsid) override;
};

// Registers the class's ProgID and its class object in this process until the returned cookie is revoked.
DWORD RegisterTestThing();

class StrayObject : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(StrayObject)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    static CComPtr<IDispatch> Make();

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   UINT*) override;
};

class MarkedObject : public StrayObject, public _IVarnoXBPropertyObjectMarker {
public:
    BEGIN_COM_MAP(MarkedObject)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(_IVarnoXBPropertyObjectMarker)
    END_COM_MAP()

    static CComPtr<IDispatch> Make();

    HRESULT GetObjectRef(BSTR* objectRef) override;
};

} // namespace ulvenic::testing
