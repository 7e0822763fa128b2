// CVarnoXBCopierProfiles (XBSDK.VarnoXBCopierProfiles): the profiles that this PC keeps registered on one
// copier, a live view on the profiles element under the copier's element. The collection never talks to the
// copier: each profile's opcode records what the copier's driver must still add, update or delete there, and
// the driver (the collection's parent) is told of every addition, replacement and removal as it happens.
// Linked profiles follow a local profile; embedded ones hold their own values. Both are made from the
// driver's templates, which are read afresh each time.
#pragma once

#include <string>
#include <string_view>

#include "UlvenicInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/persist.h"
#include "errors/error_reporter.h"
#include "framework/class_factory.h"
#include "profile_creation/collection_base.h"

namespace ulvenic {

class CVarnoXBCopierProfiles
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CVarnoXBCopierProfiles, &CLSID_VarnoXBCopierProfiles>,
      public IDispatchImpl<IVarnoXBProfiles>,
      public IPersist,
      public ISupportErrorInfo,
      public _IVarnoXBCreateableObjectMarker,
      public IVarnoXBCopierProfilesInternal,
      public CProfileCollectionBase<CVarnoXBCopierProfiles>,
      public QVR::CVarnoXBErrReporter<CVarnoXBCopierProfiles, &CLSID_VarnoXBCopierProfiles,
                                      &IID_IVarnoXBProfiles> {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBCopierProfiles.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBCopierProfiles",
                           .description = u"VarnoXBCopierProfiles Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBCopierProfiles>)
    BEGIN_COM_MAP(CVarnoXBCopierProfiles)
    COM_INTERFACE_ENTRY(IVarnoXBProfiles)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IPersist)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker)
    COM_INTERFACE_ENTRY(IExternalConnection)
    COM_INTERFACE_ENTRY(IVarnoXBCopierProfilesInternal)
    END_COM_MAP()

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IVarnoXBProfiles || riid == IID_IPersistFile ? S_OK : S_FALSE;
    }
    // IPersist
    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_VarnoXBCopierProfiles;
        return S_OK;
    }

    // IVarnoXBProfiles
    HRESULT get_Item(VARIANT index, IVarnoXBProfile** profile) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT Add(IVarnoXBProfile* profile, VARIANT_BOOL saveToCopier) override;
    HRESULT Remove(VARIANT profile) override;
    HRESULT RemoveAll() override;
    HRESULT get_Parent(IDispatch** parent) override;
    HRESULT Save(BSTR fileName, VARIANT_BOOL overwrite) override;
    HRESULT Copy(IVarnoXBProfile* profile, BSTR name, VARIANT_BOOL saveToCopier, VARIANT directory) override;
    HRESULT New(BSTR name, QvrProfileType type, VARIANT_BOOL saveToCopier, VARIANT directory) override;

    // IVarnoXBCopierProfilesInternal
    HRESULT MakeEmbeddedCopy(IUnknown* localProfile, BSTR name, IDispatch** element,
                             IDispatch** flow) override;
    HRESULT ReplaceByEmbedded(BSTR name, IDispatch* element, IDispatch* flow) override;

    // The object of a profile of the collection, for the element at path; 0x82151028 reported on failure.
    virtual HRESULT CreateProfileObject(BSTR path, IVarnoXBProfile** profile);

    // Host identity: this PC's identifier, address or host name and FTP port, and the driver's scan directory
    // instruction with its host token, written into a new profile element; the flow id written into its
    // instruction. Each reports its closing message and answers false on failure.
    bool ApplyHostIdentity(IXMLDOMNode* profile);
    bool SetDirectoryFlowId(IXMLDOMNode* profile, BSTR flowId);

private:
    IUnknown* Self() { return _GetRawUnknown(); }

    // The profile of the name; unless deleted ones count, one marked DELETE is none. A profile without an
    // opcode throws 0x82151104.
    CComPtr<IXMLDOMNode> FindProfileNode(IXMLDOMNode* collection, std::u16string_view name, bool withDeleted);
    std::u16string ProfilePath(std::u16string_view name) const;
    // The visible profile that index names, by position or by name, and its name.
    CComPtr<IXMLDOMNode> FindItem(IXMLDOMNode* collection, const VARIANT& index, CComBSTR& name);
    CComPtr<IVarnoXBProfile> ProfileObject(const CComBSTR& name);
    CComPtr<_IVarnoXBInternalCopierEvents> CopierEvents();
    // Tells the driver, then removes the profile (ADD) or marks it DELETE; 0x82151037 reported and
    // 0x82151104 raised on failure.
    void RemoveProfileNode(IXMLDOMNode* collection, IXMLDOMNode* profile, const CComBSTR& name);
    // Tells the driver of the new element, then puts it in place of the element of its name or behind the
    // last one; 0x82151036 reported and 0x82151104 raised on failure.
    void AppendProfileNode(IXMLDOMNode* collection, IXMLDOMNode* element, const CComBSTR& name, bool save);

    // The URL of the driver's template of that suffix ("-EMBED", "-LINK"); failures raised as reported.
    CComBSTR GetTemplateUrl(std::u16string_view suffix);
    // A deep copy of the driver's template profile of the type; 0x82151104 raised on failure.
    CComPtr<IXMLDOMNode> TemplateCopy(std::u16string_view suffix, QvrProfileType type);
    // The longest name of a new profile: the maxlength of the -EMBED template's DESKTOP profile.
    LONG TemplateNameLength();
    // The normalised and checked name of a new profile; E_INVALIDARG raised (reported) otherwise.
    CComBSTR NewProfileName(BSTR name);
    // A new profile's name attribute.
    static void SetName(IXMLDOMNode* element, const CComBSTR& name);
    // Writes the name into a linked element and its references; 0x82151034 reported on failure.
    void LinkToLocalProfile(const CComBSTR& name, IXMLDOMNode* element);
    // The -EMBED template's profile of the type with the source's properties in place of its own.
    CComPtr<IXMLDOMNode> BuildEmbedFromSource(IXMLDOMNode* source, QvrProfileType type);
    // An embedded copy of a local profile under the name, with host identity and a copy of the local flow
    // (null when it names none); in no tree.
    CComPtr<IXMLDOMNode> EmbeddedCopyOfLocal(IVarnoXBProfile* local, const CComBSTR& name,
                                             CComPtr<IXMLDOMNode>& flow);
    // The flow token of the element's instruction set to its flow copy's id (when it has one).
    void SetClonedFlow(IXMLDOMNode* element, CComPtr<IXMLDOMNode>& flow);
    // Writes the flow id into the instruction; 0x82151104 raised on failure.
    void WriteFlowToken(IXMLDOMNode* element, BSTR flowId);
    void AddFlow(IXMLDOMNode* flow);

    // Host identity's inner steps; failures raised.
    CComPtr<IVarnoXBServices> GetServices();
    static std::string GetHostId(IVarnoXBServices* services);
    struct HostInfo {
        std::string address;
        std::string hostName;
        std::string port;
        bool isStatic = false;
    };
    static HostInfo GetHostInfo(IVarnoXBServices* services, const CComBSTR& serviceId);
    static std::string ReadDirectory(IXMLDOMNode* profile);

    CComPtr<IVarnoXBServices> services_;
};

} // namespace ulvenic
