#include "flow/varno_flow_lgcy.h"

#include <ctime>

#include "com/bstr.h"
#include "com/comsafearray.h"
#include "com/guidtext.h"
#include "errors/report.h"
#include "framework/com_guard.h"
#include "framework/locale.h"
#include "os/code_page.h"

namespace draventh {
namespace {

using tessaly::com::view;

constexpr UINT kDescriptionString = 105;
constexpr char16_t kStyleSheetResource[] = u"/302";
constexpr qvrFlowCaps kCaps =
    static_cast<qvrFlowCaps>(QVR_DISPLAYWINDOW | QVR_GETHTMLDISPLAY | QVR_PROPERTY | QVR_PROPERTIES);

// The categories whose objects Save makes before it writes, in its order, with whether only when their flag
// is on.
struct SaveCategory {
    std::u16string_view name;
    std::size_t flag;
    bool always;
};
constexpr SaveCategory kSaveCategories[] = {{u"Ocr/", kOcr, false},
                                            {u"LaunchPgm/", kLaunchPgm, true},
                                            {u"Image/", kImage, true},
                                            {u"MoveToFolder/", kMoveToFolder, true},
                                            {u"OverrdScanfileName/", kOverrdScanfileName, false}};
// The order in which InitNew makes the objects of the categories that are on.
constexpr std::pair<std::u16string_view, std::size_t> kInitCategories[] = {
    {u"Ocr/", kOcr},
    {u"LaunchPgm/", kLaunchPgm},
    {u"Image/", kImage},
    {u"MoveToFolder/", kMoveToFolder},
    {u"OverrdScanfileName/", kOverrdScanfileName}};

// Whether GetProperties selects the entry for the query (its stars removed when it holds "/*").
bool Selected(const OptionEntry& entry, std::u16string_view query) {
    if (IsReserved(entry.key))
        return false;
    const std::u16string_view category = CategoryOf(entry.key);
    return category.empty() ? query == u"*" || query.empty() : query == u"*" || query == category;
}

std::u16string QueryOf(BSTR query) {
    std::u16string text(view(query));
    if (text.find(u"/*") != std::u16string::npos)
        std::erase(text, u'*');
    return text;
}

} // namespace

HRESULT CVarnoFlowLgcy::Report(HRESULT hr) {
    return QVR::ReportError(hr, CLSID_VarnoFlowLgcy, IID_IVarnoXBFlow);
}

HRESULT CVarnoFlowLgcy::FinalConstruct() {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid)))
        return E_FAIL;
    CComBSTR id(tessaly::com::formatGuid16(guid));
    if (!id)
        return E_OUTOFMEMORY;
    options_.SetId(std::move(id));
    return S_OK;
}

// IPersistPropertyBag

HRESULT CVarnoFlowLgcy::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_FAIL;
    *clsid = CLSID_VarnoFlowLgcy;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::InitNew() {
    return QVR::CatchHResult([&] {
        options_.SetTimeLastUsed(std::time(nullptr));
        const auto& resources = QVR::ModuleLocale().Resources();
        options_.SetDescription(CComBSTR(resources.string(kDescriptionString).value_or("")));
        options_.SetStyleSheet(CComBSTR(u"res://" + tessaly::os::utf8ToUtf16(resources.resourceModulePath()) +
                                        kStyleSheetResource));
        dirty_ = true;
        for (const auto& [category, flag] : kInitCategories)
            if (options_.Flag(flag))
                options_.EnsureCategory(category, true);
        return S_OK;
    });
}

HRESULT CVarnoFlowLgcy::Load(IPropertyBag* bag, IErrorLog* errorLog) {
    if (!bag)
        return E_POINTER;
    for (std::size_t i = 0; i < kOptionTable.size(); ++i) {
        if (i == kFlowStyleSheet)
            continue;
        CComVariant value;
        value.vt = kOptionTable[i].type;
        const std::u16string key(kOptionTable[i].key);
        if (const HRESULT hr = bag->Read(key.c_str(), &value, errorLog); FAILED(hr))
            return hr;
        options_.WriteTableEntry(i, value);
    }
    dirty_ = false;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::Save(IPropertyBag* bag, BOOL, BOOL) {
    if (!bag)
        return E_POINTER;
    if (!options_.Id())
        return Report(TLB_QVR_E_INVALIDOBJ);
    if (!dirty_)
        return S_OK;
    for (const SaveCategory& category : kSaveCategories) {
        if (!category.always && !options_.Flag(category.flag))
            continue;
        const HRESULT hr = options_.EnsureCategory(category.name, false);
        // The OCR component is not installed: its options are written as they wait.
        if (FAILED(hr) && hr != TLB_QVR_E_OCR_COMP)
            return Report(hr);
    }
    for (std::size_t i = 0; i < kOptionTable.size(); ++i) {
        if (i == kFlowStyleSheet)
            continue;
        CComVariant value;
        if (!options_.ReadTableEntry(i, &value))
            return Report(E_FAIL);
        const std::u16string key(kOptionTable[i].key);
        if (const HRESULT hr = bag->Write(key.c_str(), &value); FAILED(hr))
            return Report(hr);
    }
    dirty_ = false;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IVarnoXBFlow || riid == IID_IPersistPropertyBag ? S_OK : S_FALSE;
}

// IVarnoXBFlow

HRESULT CVarnoFlowLgcy::get_ID(VARIANT* id) {
    if (!id)
        return E_INVALIDARG;
    if (!options_.Id())
        return Report(TLB_QVR_E_INVALIDOBJ);
    VariantInit(id);
    return options_.ReadTableEntry(kFlowId, id) ? S_OK : Report(E_OUTOFMEMORY);
}

HRESULT CVarnoFlowLgcy::get_Property(BSTR name, VARIANT* value) {
    if (!value)
        return E_POINTER;
    VariantInit(value);
    if (!name)
        return E_INVALIDARG;
    if (!options_.Id())
        return TLB_QVR_E_INVALIDOBJ;
    if (IsReserved(view(name)))
        return E_INVALIDARG;
    const auto index = FindOption(view(name));
    if (!index)
        return E_NOTIMPL;
    return options_.ReadTableEntry(*index, value) ? S_OK : E_FAIL;
}

HRESULT CVarnoFlowLgcy::put_Property(BSTR name, VARIANT value) {
    if (!name || value.vt == VT_EMPTY)
        return E_INVALIDARG;
    if (!options_.Id())
        return TLB_QVR_E_INVALIDOBJ;
    const auto index = FindOption(view(name));
    if (!index || IsReserved(view(name)))
        return E_INVALIDARG;
    if (!options_.WriteTableEntry(*index, value))
        return E_FAIL;
    dirty_ = true;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::Execute(BSTR, BSTR, LONG, LONG, VARIANT_BOOL, IUnknown*) {
    return E_NOTIMPL;
}

HRESULT CVarnoFlowLgcy::DisplayWindow(LONG window, BSTR category, VARIANT_BOOL modal) {
    if (!category || modal == VARIANT_FALSE)
        return Report(E_INVALIDARG);
    if (!options_.Id())
        return Report(TLB_QVR_E_INVALIDOBJ);
    const std::u16string_view name = view(category);
    if (!name.empty())
        if (const HRESULT hr = QVR::CatchHResult(
                [&] { return options_.EnsureCategory(std::u16string(name) + u"/", false); });
            FAILED(hr))
            return Report(hr);
    const auto shown = ShowCategoryDialog(window, name);
    if (!shown)
        return E_INVALIDARG;
    if (FAILED(*shown))
        return Report(*shown);
    dirty_ = true;
    return S_OK;
}

std::optional<HRESULT> CVarnoFlowLgcy::ShowCategoryDialog(LONG window, std::u16string_view category) {
    if (category == u"Image")
        return options_.ImageStep()->ShowDialog(window);
    if (category == u"MoveToFolder")
        return options_.MoveStep()->ShowDialog(window);
    if (category == u"LaunchPgm") {
        CComVariant fileType(options_.Flag(kOcr) ? 3 : 1, VT_INT);
        if (const HRESULT hr = options_.LaunchStep()->SetOption(u"FileType", fileType); FAILED(hr))
            return hr;
        return options_.LaunchStep()->ShowDialog(window);
    }
    if (category == u"OverrdScanfileName") {
        CComPtr<IConfigure> configure;
        if (!options_.Namer() || FAILED(options_.Namer()->QueryInterface(&configure)))
            return TLB_QVR_E_RNFIL_COMP;
        if (const HRESULT hr = configure->put_DisplayMode(0); FAILED(hr))
            return hr;
        return options_.Namer()->ShowSettings(window);
    }
    // The OCR component's own dialog is not reached: its category object cannot be made here.
    return std::nullopt;
}

HRESULT CVarnoFlowLgcy::GetHTMLDisplay(LONG, BSTR, BSTR* html) {
    if (html)
        *html = nullptr;
    return E_NOTIMPL;
}

HRESULT CVarnoFlowLgcy::GetProperties(BSTR query, VARIANT* names, VARIANT* values) {
    if (!names || !values)
        return E_POINTER;
    VariantInit(names);
    VariantInit(values);
    if (!query)
        return E_INVALIDARG;
    if (!options_.Id())
        return Report(TLB_QVR_E_INVALIDOBJ);
    return QVR::CatchHResult([&] {
        const std::u16string selector = QueryOf(query);
        std::vector<std::size_t> selected;
        for (std::size_t i = 0; i < kOptionTable.size(); ++i)
            if (Selected(kOptionTable[i], selector))
                selected.push_back(i);
        if (selected.empty())
            return E_INVALIDARG;
        CComSafeArray<BSTR> keys(static_cast<ULONG>(selected.size()), 1);
        CComSafeArray<VARIANT> read(static_cast<ULONG>(selected.size()), 1);
        for (std::size_t n = 0; n < selected.size(); ++n) {
            const LONG at = static_cast<LONG>(n + 1);
            CComBSTR key(kOptionTable[selected[n]].key);
            keys.GetAt(at) = key.Detach();
            if (!options_.ReadTableEntry(selected[n], &read.GetAt(at)))
                return E_FAIL;
        }
        names->vt = VT_ARRAY | VT_BSTR;
        names->parray = keys.Detach();
        values->vt = VT_ARRAY | VT_VARIANT;
        values->parray = read.Detach();
        return S_OK;
    });
}

HRESULT CVarnoFlowLgcy::SetProperties(VARIANT names, VARIANT values) {
    if (names.vt != (VT_ARRAY | VT_BSTR) || values.vt != (VT_ARRAY | VT_VARIANT))
        return Report(E_INVALIDARG);
    if (!options_.Id())
        return Report(TLB_QVR_E_INVALIDOBJ);
    if (!names.parray || !values.parray)
        return Report(E_INVALIDARG);
    return QVR::CatchHResult([&] {
        const CComSafeArray<BSTR> keys(names.parray);
        const CComSafeArray<VARIANT> written(values.parray);
        if (keys.GetLowerBound() != written.GetLowerBound() ||
            keys.GetUpperBound() != written.GetUpperBound())
            return E_INVALIDARG;
        for (LONG i = keys.GetLowerBound(); i <= keys.GetUpperBound(); ++i) {
            BSTR key = keys.GetAt(i);
            if (IsReserved(view(key)))
                continue;
            if (const HRESULT hr = put_Property(key, written.GetAt(i)); FAILED(hr))
                return Report(hr);
        }
        return S_OK;
    });
}

HRESULT CVarnoFlowLgcy::GetCaps(qvrFlowCaps* caps) {
    if (!caps)
        return E_POINTER;
    *caps = kCaps;
    return S_OK;
}

HRESULT CVarnoFlowLgcy::get_Parent(IDispatch** parent) {
    if (parent)
        *parent = nullptr;
    return E_NOTIMPL;
}

HRESULT CVarnoFlowLgcy::GetOutputFilePath(BSTR* path) {
    if (path)
        *path = nullptr;
    return E_NOTIMPL;
}

} // namespace draventh
