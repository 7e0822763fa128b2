/*
 * Answers questions about classes from HKEY_CLASSES_ROOT: which in-process library serves a CLSID
 * and under which threading model, whether a CLSID has a key, and how ProgIDs and CLSIDs lead to
 * each other. No result is kept between calls, so each lookup opens its keys again. Inside the
 * namespace a missing key or value comes back as an empty optional; the two public functions turn
 * that into an HRESULT.
 */
#include "classdb.h"

#include "com/bstr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "regkey.h"

namespace tessaly::com::detail {
namespace {

// The name of a threading model compares case-insensitively.
ThreadingModel threadingModelOf(const std::optional<std::u16string>& text) {
    // A class without the value counts as Main, the same answer an unrecognised name gets at the
    // end.
    if (!text)
        return ThreadingModel::Main;
    std::u16string lower = *text;
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    if (lower == u"apartment")
        return ThreadingModel::Apartment;
    if (lower == u"free")
        return ThreadingModel::Free;
    if (lower == u"both")
        return ThreadingModel::Both;
    if (lower == u"neutral")
        return ThreadingModel::Neutral;
    return ThreadingModel::Main;
}

// A missing key and text that is no GUID give the same empty answer, so callers cannot tell them
// apart.
std::optional<CLSID> clsidOfProgId(const std::u16string& progId) {
    auto key = RegKey::open(HKEY_CLASSES_ROOT, progId + u"\\CLSID");
    if (!key)
        return std::nullopt;
    const auto text = key->text(nullptr);
    return text ? parseGuid(*text) : std::nullopt;
}

} // namespace

std::optional<InprocServer> inprocServerOf(REFCLSID clsid) {
    auto key = RegKey::open(HKEY_CLASSES_ROOT, u"CLSID\\" + formatGuid16(clsid) + u"\\InprocServer32");
    if (!key)
        return std::nullopt;
    const auto path = key->text(nullptr);
    if (!path || path->empty())
        return std::nullopt;
    return InprocServer{toUtf8(*path), threadingModelOf(key->text(u"ThreadingModel"))};
}

bool classRegistered(REFCLSID clsid) {
    return RegKey::open(HKEY_CLASSES_ROOT, u"CLSID\\" + formatGuid16(clsid)).has_value();
}

} // namespace tessaly::com::detail

using namespace tessaly::com::detail;

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid)
        return E_INVALIDARG;
    *clsid = CLSID_NULL;
    const std::u16string name(progId);
    // The name becomes part of a key path, where a backslash would reach into a subkey instead of
    // naming a ProgID.
    if (name.empty() || name.size() > maxKeyNameLength || name.find(u'\\') != std::u16string::npos)
        return CO_E_CLASSSTRING;
    // A version-independent ProgID names its current version; that version's class wins.
    if (auto key = RegKey::open(HKEY_CLASSES_ROOT, name + u"\\CurVer")) {
        // CurVer is followed for one step only. If its text is absent, holds a backslash or leads
        // to no class, the lookup falls back to the CLSID of the name itself.
        if (const auto current = key->text(nullptr);
            current && current->find(u'\\') == std::u16string::npos) {
            if (const auto found = clsidOfProgId(*current)) {
                *clsid = *found;
                return S_OK;
            }
        }
    }
    const auto found = clsidOfProgId(name);
    if (!found)
        return CO_E_CLASSSTRING;
    *clsid = *found;
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId)
        return E_INVALIDARG;
    *progId = nullptr;
    auto key = RegKey::open(HKEY_CLASSES_ROOT, u"CLSID\\" + tessaly::com::formatGuid16(clsid) + u"\\ProgID");
    const auto text = key ? key->text(nullptr) : std::nullopt;
    if (!text || text->empty())
        return REGDB_E_CLASSNOTREG;
    *progId = static_cast<LPOLESTR>(CoTaskMemAlloc((text->size() + 1) * sizeof(OLECHAR)));
    if (!*progId)
        return E_OUTOFMEMORY;
    // The extra unit carries the terminating null: a text of 5 characters copies 6. The caller
    // frees the block with CoTaskMemFree.
    std::char_traits<char16_t>::copy(*progId, text->c_str(), text->size() + 1);
    return S_OK;
}
