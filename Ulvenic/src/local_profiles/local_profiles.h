// CVarnoXBLocalProfiles (XBSDK.VarnoXBLocalProfiles): one named list of this PC's profiles, a live view on
// one profiles element of the application document. The list holds names only (profileitem elements): a
// profile's data lives once under profiledata, whichever lists name it, and its flow once under flows. A
// profile's data goes when the last list that names it lets it go; its flow stays. The collection can be
// written to a data file of its own with its profiles and flows, and filled from one.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "errors/error_reporter.h"
#include "framework/class_factory.h"
#include "persistence/persist_file_impl.h"
#include "profile_creation/collection_base.h"

namespace ulvenic {

class CVarnoXBLocalProfiles
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CVarnoXBLocalProfiles, &CLSID_VarnoXBLocalProfiles>,
      public IDispatchImpl<IVarnoXBProfiles>,
      public CXBPersistFileImpl<CVarnoXBLocalProfiles>,
      public ISupportErrorInfo,
      public _IVarnoXBCreateableObjectMarker,
      public CProfileCollectionBase<CVarnoXBLocalProfiles>,
      public QVR::CVarnoXBErrReporter<CVarnoXBLocalProfiles, &CLSID_VarnoXBLocalProfiles,
                                      &IID_IVarnoXBProfiles> {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.VarnoXBLocalProfiles.1",
                           .versionIndependentProgId = u"XBSDK.VarnoXBLocalProfiles",
                           .description = u"VarnoXBLocalProfiles Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBLocalProfiles>)
    BEGIN_COM_MAP(CVarnoXBLocalProfiles)
    COM_INTERFACE_ENTRY(IVarnoXBProfiles)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IPersistFile)
    COM_INTERFACE_ENTRY2(IPersist, IPersistFile)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IVarnoXBCreateableObjectMarker)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IVarnoXBProfiles || riid == IID_IPersistFile ? S_OK : S_FALSE;
    }

    // IPersistFile::Save beside IVarnoXBProfiles::Save.
    using CXBPersistFileImpl::Save;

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

    // The data file's content: the export and the import.
    HRESULT LoadFromStream(IStream* stream) override;
    HRESULT SaveToStream(IStream* stream) override;
    void RevertLoadFromStream() override;
    HRESULT FindApplication(IVarnoCasperon** application) override { return GetParent(application); }
    CComPtr<IXMLDOMNode> ApplicationRoot() override { return m_spDocument; }
    IUnknown* Self() override { return _GetRawUnknown(); }

private:
    // The item that index names, by position or by name, and its name.
    CComPtr<IXMLDOMNode> FindItem(IXMLDOMNode* collection, const VARIANT& index, CComBSTR& name);
    // A new profile object of the profile data of that name.
    CComPtr<IVarnoXBProfile> ProfileObject(const CComBSTR& name);
    // Whether no copier profile that is not being deleted links to the profile of that name.
    bool IsProfileRemovable(const CComBSTR& name);
    // Takes the item out of the collection, and the profile data when no other collection lists it.
    void RemoveProfileItem(IXMLDOMNode* collection, IXMLDOMNode* item, const CComBSTR& name);
    // The import's steps: a container of the loaded document that the application lacks or holds empty is
    // taken whole (copied true); one item with its profile and the flow the application lacks.
    bool MergeContainer(IXMLDOMNode* loaded, std::u16string_view xpath, bool& copied);
    bool ImportProfileItem(IXMLDOMNode* item, IXMLDOMNode* loaded, bool profilesCopied);
    // Appends child to parent as part of the load, which a revert takes back.
    void Adopt(IXMLDOMNode* parent, IXMLDOMNode* child);
    // Adds the nodes to their parents in order; a failure takes back what was added and throws.
    void AddAll(const std::vector<std::pair<CComPtr<IXMLDOMNode>, CComPtr<IXMLDOMNode>>>& nodes);

    // What the last load added to the application document.
    std::vector<CComPtr<IXMLDOMNode>> loaded_;
};

} // namespace ulvenic
