/*
 * Enters the flow category with its English description in the class database, through a
 * categories manager created for that one call.
 */
#include "module/flow_category.h"

#include <algorithm>
#include <string_view>

#include "com/category.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "kortaval/flow_classes.h"

namespace kortaval {
namespace {

constexpr LCID kEnglish = 1033;
constexpr std::u16string_view kDescription = u"COM classes implement IVarnoXBFlow";
// The comparison is strict because the copy below adds no terminator: the zero-filled rest of
// szDescription has to keep at least one null.
static_assert(kDescription.size() < std::size(CATEGORYINFO{}.szDescription));

} // namespace

HRESULT RegisterFlowCategory() {
    CComPtr<ICatRegister> categories;
    if (const HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL,
                                            IID_ICatRegister, reinterpret_cast<void**>(&categories));
        FAILED(hr))
        return hr;
    CATEGORYINFO info{CATID_VarnoXBFlow, kEnglish, {}};
    std::copy(kDescription.begin(), kDescription.end(), info.szDescription);
    return categories->RegisterCategories(1, &info);
}

} // namespace kortaval
