// CScanFiler (Zephrani.ScanFiler): names new files and folders from a base (a custom prefix or today's date
// in a chosen format) and a counter, and renames files to such names; its settings travel through
// IConfigure, a stream record, a property bag and the per-user registry.
#pragma once

#include <optional>
#include <string>

#include "Zephrani.h"
#include "Zephrani_dispatch.h"
#include "com/comcoclass.h"
#include "com/connectionpointimpl.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/persist.h"
#include "filer/settings_record.h"
#include "naming/free_name.h"
#include "naming/name_base.h"
#include "os/locale_dates.h"
#include "registry/registry.h"

namespace zephrani {

// The type library the class names in its TypeLib key (not the library's own LIBID).
inline constexpr GUID kScanFilerTypeLib{
    0xFA049003, 0x520A, 0x11D3, {0x89, 0x79, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
inline constexpr tessaly::com::ClassValue kProgrammable[] = {{u"Programmable", nullptr, REG_SZ, u"", 0}};

class CScanFiler : public CComObjectRootEx<CComSingleThreadModel>,
                   public CComCoClass<CScanFiler, &CLSID_ScanFiler>,
                   public ISupportErrorInfo,
                   public IConnectionPointContainerImpl<CScanFiler>,
                   public IConnectionPointImpl<CScanFiler, &DIID__IScanFilerEvents>,
                   public IDispatchImpl<IScanFiler>,
                   public IDispatchImpl<IConfigure>,
                   public IPersistStreamInit,
                   public IPersistPropertyBag {
public:
    DECLARE_NOT_AGGREGATABLE(CScanFiler)
    DECLARE_REGISTRY_TABLE(.progId = u"Zephrani.ScanFiler.1",
                           .versionIndependentProgId = u"Zephrani.ScanFiler",
                           .description = u"ScanFiler Class",
                           .threadingModel = tessaly::com::ThreadingModel::Apartment,
                           .implementedCategories = {}, .values = kProgrammable, .appId = nullptr,
                           .typeLib = &kScanFilerTypeLib)
    BEGIN_COM_MAP(CScanFiler)
    COM_INTERFACE_ENTRY(IScanFiler)
    COM_INTERFACE_ENTRY2(IDispatch, IScanFiler)
    COM_INTERFACE_ENTRY(IConfigure)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IPersistStreamInit)
    COM_INTERFACE_ENTRY(IPersistPropertyBag)
    COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CScanFiler)
    CONNECTION_POINT_ENTRY(DIID__IScanFilerEvents)
    END_CONNECTION_POINT_MAP()

    CScanFiler();

    // ISupportErrorInfo: the two dual interfaces; no method sets error information.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // IScanFiler
    HRESULT GenerateNewFileName(BSTR directory, BSTR extension, BSTR* fullPath, BSTR* name) override;
    HRESULT ShowSettings(LONG parentWindow) override;
    HRESULT RenameFile(BSTR target, BSTR* newPath) override;
    HRESULT Persist(LONG save) override;
    HRESULT GenerateNewDirName(BSTR baseDirectory, BSTR* path, BSTR* name) override;
    HRESULT GenerateNewFileName2(BSTR directory, BSTR extension, BSTR extensionList, BSTR* fullPath,
                                 BSTR* name) override;
    HRESULT RenameFile2(BSTR target, BSTR extensionList, BSTR* newPath) override;

    // IConfigure: a put sets the dirty flag only when the value changes.
    HRESULT get_UseDate(LONG* value) override;
    HRESULT put_UseDate(LONG value) override;
    HRESULT get_DateFormat(BSTR* value) override;
    HRESULT put_DateFormat(BSTR value) override;
    HRESULT get_FileNameBase(BSTR* value) override;
    HRESULT put_FileNameBase(BSTR value) override;
    HRESULT get_DisplayMode(LONG* value) override;
    HRESULT put_DisplayMode(LONG value) override;
    HRESULT get_Compression(SHORT* value) override;
    HRESULT put_Compression(SHORT value) override;

    // IPersistStreamInit and IPersistPropertyBag (GetClassID and InitNew serve both).
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
    HRESULT InitNew() override;
    HRESULT Load(IPropertyBag* bag, IErrorLog* errorLog) override;
    HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAllProperties) override;

private:
    // The free name for a file (an extension list given: any extension, empty included), a folder (no
    // extension).
    HRESULT Generate(BSTR directory, const std::string& extension, BSTR* fullPath, BSTR* name);
    HRESULT Rename(BSTR target, const std::optional<std::string>& extensionList, BSTR* newPath);
    FreeName NextName(const std::string& folder, const std::string& extension) const;
    // The language's default date format: "%Y-%m-%d" for Japanese, else "%m-%d-%Y".
    std::string DefaultDateFormat() const;
    static std::string DefaultPrefix();
    SettingsRecord Record() const;
    HRESULT PutText(BSTR value, std::string& field);
    template <class T>
    HRESULT PutNumber(T value, T& field) {
        dirty_ = dirty_ || value != field;
        field = value;
        return S_OK;
    }
    HRESULT PersistSave();
    HRESULT PersistLoad();

    SHORT compression_ = 0;
    LONG displayMode_ = 1;
    bool dirty_ = true;
    bool initialised_ = false;
    std::string prefix_;
    std::string dateFormat_;
    LONG useDate_ = 0;
    tessaly::os::DateLanguage language_;
};

} // namespace zephrani
