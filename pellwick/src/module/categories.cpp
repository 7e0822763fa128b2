/*
 * Registers the discovery categories and records which classes implement them. Both functions
 * obtain a fresh component categories manager, return its failure unchanged when it cannot be
 * created, and otherwise return the result of the registration call.
 */
#include "module/categories.h"

#include <algorithm>
#include <string_view>

#include "com/category.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "validation/discovery_classes.h"

namespace pellwick {
namespace {

constexpr LCID kEnglish = 1033;

HRESULT Manager(CComPtr<ICatRegister>& categories) {
    return CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                            reinterpret_cast<void**>(&categories));
}

CATEGORYINFO Info(REFCATID catid, std::u16string_view description) {
    // The empty braces zero the description, which supplies its terminator. The copy checks no
    // length, so a description has to be shorter than szDescription.
    CATEGORYINFO info{catid, kEnglish, {}};
    std::copy(description.begin(), description.end(), info.szDescription);
    return info;
}

} // namespace

HRESULT RegisterDiscoveryCategories() {
    CComPtr<ICatRegister> categories;
    if (const HRESULT hr = Manager(categories); FAILED(hr))
        return hr;
    CATEGORYINFO infos[] = {Info(CATID_Discoverers, u"COM classes Implement IDiscoverer"),
                            Info(CATID_Validators, u"COM classes Implement IValidator")};
    return categories->RegisterCategories(2, infos);
}

HRESULT ImplementCategory(REFCLSID clsid, REFCATID category, bool implemented) {
    CComPtr<ICatRegister> categories;
    if (const HRESULT hr = Manager(categories); FAILED(hr))
        return hr;
    // The manager takes an array of categories, so the single one is passed as an array of length
    // 1.
    CATID ids[] = {category};
    return implemented ? categories->RegisterClassImplCategories(clsid, 1, ids)
                       : categories->UnRegisterClassImplCategories(clsid, 1, ids);
}

} // namespace pellwick
