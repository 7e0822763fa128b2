/*
 * Keeps component categories in the registry and answers questions about them. A category is a
 * subkey of "Component Categories" whose values hold one description per locale; a class lists its
 * categories as subkeys below its own CLSID key, separately for implemented and required ones. The
 * register methods write these keys and the enumerating ones read them afresh on each call, so
 * CategoryManager has no state of its own and every instance sees the same data. Subkeys whose
 * names don't parse as GUIDs are passed over.
 */
#include "categories.h"

#include <algorithm>
#include <vector>

#include "classdb.h"
#include "com/bstr.h"
#include "com/category.h"
#include "com/comobject.h"
#include "com/enumimpl.h"
#include "com/guidtext.h"
#include "com/taskmem.h"
#include "regkey.h"

namespace tessaly::com::detail {
namespace {

const std::u16string categoriesKey = u"Component Categories";

// Lower-case hexadecimal without leading zeros, used as a registry value name. For 0x409 the
// string grows from the right as "9", "09", "409". The loop tests at its end so that locale 0
// gives "0" and not an empty name.
std::u16string lcidName(LCID lcid) {
    static constexpr char16_t hex[] = u"0123456789abcdef";
    std::u16string name;
    do {
        name.insert(name.begin(), hex[lcid & 0xF]);
        lcid >>= 4;
    } while (lcid);
    return name;
}

// The categories listed under CLSID\{clsid}\<kind> Categories.
std::vector<CATID> categoriesOf(REFCLSID clsid, const char16_t* kind) {
    std::vector<CATID> found;
    auto key = RegKey::open(HKEY_CLASSES_ROOT, u"CLSID\\" + formatGuid16(clsid) + u"\\" + kind);
    // A class without the key just has no categories, so the answer is an empty list and not an
    // error.
    if (!key)
        return found;
    for (const std::u16string& name : key->subkeys())
        if (auto catid = parseGuid(name))
            found.push_back(*catid);
    return found;
}

bool contains(const std::vector<CATID>& list, REFCATID catid) {
    return std::find(list.begin(), list.end(), catid) != list.end();
}

// implemented: every listed category (count -1: any); required: the class requires nothing outside the list.
bool classMatches(REFCLSID clsid, ULONG implementedCount, const CATID* implemented, ULONG requiredCount,
                  const CATID* required) {
    // A count of -1 switches a test off, while 0 doesn't mean the same in both. Zero implemented
    // categories asks for nothing and passes, but zero required ones allows nothing, so a class
    // that requires any category then fails.
    if (implementedCount != ULONG(-1)) {
        const auto has = categoriesOf(clsid, u"Implemented Categories");
        for (ULONG i = 0; i < implementedCount; ++i)
            if (!contains(has, implemented[i]))
                return false;
    }
    if (requiredCount != ULONG(-1)) {
        const std::vector<CATID> allowed(required, required + requiredCount);
        // The test runs from the class towards the list. With A and B allowed, a class requiring
        // only A matches, and one requiring A and C doesn't.
        for (const CATID& needed : categoriesOf(clsid, u"Required Categories"))
            if (!contains(allowed, needed))
                return false;
    }
    return true;
}

HRESULT changeClassCategories(REFCLSID clsid, ULONG count, const CATID* catids, const char16_t* kind,
                              bool add) {
    if (count && !catids)
        return E_POINTER;
    const std::u16string base = u"CLSID\\" + formatGuid16(clsid) + u"\\" + kind + u"\\";
    // Works through the list one category at a time and stops at the first failure; changes
    // already made stay in the registry.
    for (ULONG i = 0; i < count; ++i) {
        const std::u16string path = base + formatGuid16(catids[i]);
        if (add) {
            RegKey key;
            if (const LSTATUS status = RegKey::create(HKEY_CLASSES_ROOT, path, key); status != ERROR_SUCCESS)
                return fromStatus(status);
        } else {
            const LSTATUS status = RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
            // Removing a category the class never had counts as done.
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
                return fromStatus(status);
        }
    }
    return S_OK;
}

using GuidEnum = CComEnum<IEnumGUID, &IID_IEnumGUID, GUID, _Copy<GUID>>;
using CategoryInfoEnum =
    CComEnum<IEnumCATEGORYINFO, &IID_IEnumCATEGORYINFO, CATEGORYINFO, _Copy<CATEGORYINFO>>;

class CategoryManager : public CComObjectRootEx<CComMultiThreadModel>,
                        public ICatRegister,
                        public ICatInformation {
public:
    BEGIN_COM_MAP(CategoryManager)
    COM_INTERFACE_ENTRY(ICatRegister)
    COM_INTERFACE_ENTRY(ICatInformation)
    END_COM_MAP()

    HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) override {
        if (count && !infos)
            return E_POINTER;
        for (ULONG i = 0; i < count; ++i) {
            RegKey key;
            LSTATUS status =
                RegKey::create(HKEY_CLASSES_ROOT, categoriesKey + u"\\" + formatGuid16(infos[i].catid), key);
            const auto& text = infos[i].szDescription;
            // The search for the terminator is bounded by the array, so a description filling all
            // of szDescription without a null is still read correctly.
            const std::u16string description(text, std::find(text, text + std::size(text), u'\0'));
            if (status == ERROR_SUCCESS)
                status = key.setText(lcidName(infos[i].lcid).c_str(), description);
            if (status != ERROR_SUCCESS)
                return fromStatus(status);
        }
        return S_OK;
    }
    HRESULT UnRegisterCategories(ULONG count, CATID* catids) override {
        if (count && !catids)
            return E_POINTER;
        for (ULONG i = 0; i < count; ++i)
            RegDeleteTree(HKEY_CLASSES_ROOT, (categoriesKey + u"\\" + formatGuid16(catids[i])).c_str());
        return S_OK;
    }
    HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) override {
        return changeClassCategories(clsid, count, catids, u"Implemented Categories", true);
    }
    HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) override {
        return changeClassCategories(clsid, count, catids, u"Implemented Categories", false);
    }
    HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) override {
        return changeClassCategories(clsid, count, catids, u"Required Categories", true);
    }
    HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) override {
        return changeClassCategories(clsid, count, catids, u"Required Categories", false);
    }

    HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** infos) override {
        if (!infos)
            return E_POINTER;
        std::vector<CATEGORYINFO> found;
        if (auto key = RegKey::open(HKEY_CLASSES_ROOT, categoriesKey)) {
            for (const std::u16string& name : key->subkeys()) {
                const auto catid = parseGuid(name);
                if (!catid)
                    continue;
                // Starts with an all-zero description, which stays empty if none is found. The
                // locale reported is the one asked for, even when the text comes from another.
                CATEGORYINFO info{*catid, lcid, {}};
                LPOLESTR description = nullptr;
                if (SUCCEEDED(GetCategoryDesc(*catid, lcid, &description))) {
                    std::u16string_view text(description);
                    // Cuts the text one short of the array, so the zero already in the last place
                    // remains as terminator.
                    text = text.substr(0, std::size(info.szDescription) - 1);
                    std::copy(text.begin(), text.end(), info.szDescription);
                    CoTaskMemFree(description);
                }
                found.push_back(info);
            }
        }
        return makeEnumerator<CategoryInfoEnum>(found.data(), found.data() + found.size(), nullptr, infos);
    }
    // The description in the locale asked for, else in any locale the category has.
    HRESULT GetCategoryDesc(REFCATID catid, LCID lcid, LPOLESTR* description) override {
        if (!description)
            return E_POINTER;
        *description = nullptr;
        auto key = RegKey::open(HKEY_CLASSES_ROOT, categoriesKey + u"\\" + formatGuid16(catid));
        if (!key)
            return CAT_E_CATIDNOEXIST;
        auto text = key->text(lcidName(lcid).c_str());
        // Runs only if the locale asked for has no text. It tries the category's values in order
        // until one can be read as text; running out of values means there is no description.
        for (DWORD i = 0; !text; ++i) {
            std::u16string name(maxValueNameLength + 1, u'\0');
            // The length goes in as buffer size including the terminator and comes back as the
            // name's length without it, so it has to be reset for every value.
            DWORD length = static_cast<DWORD>(name.size());
            if (RegEnumValue(key->get(), i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                return CAT_E_NODESCRIPTION;
            name.resize(length);
            text = key->text(name.c_str());
        }
        *description = static_cast<LPOLESTR>(CoTaskMemAlloc((text->size() + 1) * sizeof(OLECHAR)));
        if (!*description)
            return E_OUTOFMEMORY;
        std::char_traits<char16_t>::copy(*description, text->c_str(), text->size() + 1);
        return S_OK;
    }
    HRESULT EnumClassesOfCategories(ULONG implementedCount, const CATID* implemented, ULONG requiredCount,
                                    const CATID* required, IEnumGUID** classes) override {
        if (!classes)
            return E_POINTER;
        *classes = nullptr;
        // A null list is accepted with a count of 0 or -1, since neither reads from it.
        if ((implementedCount && implementedCount != ULONG(-1) && !implemented) ||
            (requiredCount && requiredCount != ULONG(-1) && !required))
            return E_POINTER;
        std::vector<CLSID> found;
        // Visits every class in the registry and opens up to two further keys for each, so the
        // cost grows with the number of registered classes.
        if (auto key = RegKey::open(HKEY_CLASSES_ROOT, u"CLSID"))
            for (const std::u16string& name : key->subkeys())
                if (auto clsid = parseGuid(name))
                    if (classMatches(*clsid, implementedCount, implemented, requiredCount, required))
                        found.push_back(*clsid);
        return makeEnumerator<GuidEnum>(found.data(), found.data() + found.size(), nullptr, classes);
    }
    HRESULT IsClassOfCategories(REFCLSID clsid, ULONG implementedCount, const CATID* implemented,
                                ULONG requiredCount, const CATID* required) override {
        if ((implementedCount && implementedCount != ULONG(-1) && !implemented) ||
            (requiredCount && requiredCount != ULONG(-1) && !required))
            return E_POINTER;
        if (!classRegistered(clsid))
            return REGDB_E_CLASSNOTREG;
        // S_FALSE is a success code as well, so callers have to compare with S_OK; SUCCEEDED is
        // true for both answers.
        return classMatches(clsid, implementedCount, implemented, requiredCount, required) ? S_OK : S_FALSE;
    }
    HRESULT EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** catids) override {
        return enumOfClass(clsid, u"Implemented Categories", catids);
    }
    HRESULT EnumReqCategoriesOfClass(REFCLSID clsid, IEnumGUID** catids) override {
        return enumOfClass(clsid, u"Required Categories", catids);
    }

private:
    static HRESULT enumOfClass(REFCLSID clsid, const char16_t* kind, IEnumGUID** catids) {
        if (!catids)
            return E_POINTER;
        *catids = nullptr;
        // Separates an unknown class, which is an error, from a registered class without
        // categories, which gets an empty enumerator.
        if (!classRegistered(clsid))
            return REGDB_E_CLASSNOTREG;
        const auto found = categoriesOf(clsid, kind);
        return makeEnumerator<GuidEnum>(found.data(), found.data() + found.size(), nullptr, catids);
    }
};

} // namespace

HRESULT createCategoryManager(REFIID riid, void** ppv) {
    return CComCreator<CComObject<CategoryManager>>::CreateInstance(nullptr, riid, ppv);
}

} // namespace tessaly::com::detail
