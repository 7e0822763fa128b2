#include "snapshot/snapshot.h"

#include <new>
#include <string>

namespace casperon {

namespace {

bool IsKey(BSTR key, std::u16string_view expected) {
    return key && tessaly::com::view(key) == expected;
}

// Names are the callers' texts: escaped, so that the list stays one element per name.
void AppendEscaped(std::u16string& text, std::u16string_view name) {
    for (const char16_t c : name) {
        switch (c) {
        case u'&':
            text += u"&amp;";
            break;
        case u'<':
            text += u"&lt;";
            break;
        case u'>':
            text += u"&gt;";
            break;
        case u'"':
            text += u"&quot;";
            break;
        case u'\'':
            text += u"&apos;";
            break;
        default:
            text += c;
        }
    }
}

} // namespace

void CSnapshot::Fill(CComBSTR xml, std::vector<CComBSTR> names) {
    xml_ = std::move(xml);
    names_ = std::move(names);
}

HRESULT CSnapshot::SetXML(BSTR key, BSTR xml, IVarnoXBSnapshot** snapshot) {
    if (!IsKey(key, kSnapshotXmlKey))
        return E_INVALIDARG;
    try {
        xml_ = xml ? CComBSTR(static_cast<int>(SysStringLen(xml)), xml) : CComBSTR();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!snapshot)
        return S_OK;
    return _InternalQueryInterface(IID_IVarnoXBSnapshot, reinterpret_cast<void**>(snapshot));
}

HRESULT CSnapshot::GetXML(BSTR key, BSTR* xml) {
    if (!xml)
        return E_POINTER;
    *xml = nullptr;
    try {
        if (IsKey(key, kSnapshotXmlKey)) {
            *xml = CComBSTR(xml_).Detach();
            return S_OK;
        }
        if (IsKey(key, kSnapshotRegisterKey)) {
            std::u16string text = u"<register>\n";
            for (const auto& name : names_) {
                text += u"\t<";
                AppendEscaped(text, name.view());
                text += u">\n";
            }
            text += u"</register>";
            *xml = CComBSTR(std::u16string_view(text)).Detach();
            return S_OK;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return E_INVALIDARG;
}

} // namespace casperon
