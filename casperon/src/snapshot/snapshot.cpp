/*
 * Holds a document text and a list of names, and gives access to them by key. Fill stores both
 * together with the keys that later calls are compared with; until then the contents are empty and
 * the keys are the defaults. The XML key both reads and replaces the text, while the register key
 * just reads a list that GetXML builds from the names at each call.
 */
#include "snapshot/snapshot.h"

#include <new>
#include <string>

#include "framework/casperon_config.h"

namespace casperon {

namespace {

// The match is exact, including case and length, and a null key matches nothing.
bool IsKey(BSTR key, const CComBSTR& expected) {
    return key && tessaly::com::view(key) == expected.view();
}

CComBSTR ReadKey(std::string_view setting, std::u16string_view fallback) {
    std::string value;
    QVR::ReadCasperonConfigValue(setting, value, "");
    return value.empty() ? CComBSTR(fallback) : CComBSTR(std::string_view(value));
}

// Names are the callers' texts: escaped, so that the list stays one element per name.
void AppendEscaped(std::u16string& text, std::u16string_view name) {
    // The source is read once, character by character, so the ampersands written by a replacement
    // are not escaped again.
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

SnapshotKeys ReadSnapshotKeys() {
    return {ReadKey("snapshot/xmlkey", kSnapshotXmlKey),
            ReadKey("snapshot/registerkey", kSnapshotRegisterKey)};
}

void CSnapshot::Fill(CComBSTR xml, std::vector<CComBSTR> names, SnapshotKeys keys) {
    xml_ = std::move(xml);
    names_ = std::move(names);
    keys_ = std::move(keys);
}

HRESULT CSnapshot::SetXML(BSTR key, BSTR xml, IVarnoXBSnapshot** snapshot) {
    if (!IsKey(key, keys_.xml))
        return E_INVALIDARG;
    try {
        // Passing the length keeps any embedded null characters. A null xml clears the stored
        // text.
        xml_ = xml ? CComBSTR(static_cast<int>(SysStringLen(xml)), xml) : CComBSTR();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The caller may leave out snapshot; the text has been replaced by this point either way.
    if (!snapshot)
        return S_OK;
    return _InternalQueryInterface(IID_IVarnoXBSnapshot, reinterpret_cast<void**>(snapshot));
}

HRESULT CSnapshot::GetXML(BSTR key, BSTR* xml) {
    if (!xml)
        return E_POINTER;
    *xml = nullptr;
    try {
        // The caller gets a copy that it must free, and xml_ stays. Tested first, this key wins if
        // both are configured alike.
        if (IsKey(key, keys_.xml)) {
            *xml = CComBSTR(xml_).Detach();
            return S_OK;
        }
        if (IsKey(key, keys_.registered)) {
            std::u16string text = u"<register>\n";
            // Without names, the answer is just the opening and closing register lines.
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
