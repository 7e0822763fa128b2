/*
 * Finds the validator classes, orders them and keeps them in a vector shared by the process.
 * RegisteredValidators holds listLock while AddCategoryValidators enumerates and sorts, or
 * AddDefaultValidators fills in when that returns false. An empty result is not remembered, so the
 * next call searches again.
 */
#include "manager/validator_list.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "XBSDKDiscovery.h"
#include "com/category.h"
#include "com/comptr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "errors/report.h"
#include "registry/registry.h"
#include "validation/discovery_classes.h"

namespace ismerel {
namespace {

constexpr ULONG kBatch = 4;
constexpr HRESULT kNoManager = hr(0x8215202A);
constexpr HRESULT kNoEnumeration = hr(0x8215202B);
constexpr HRESULT kNextFailed = hr(0x8215202C);
constexpr HRESULT kNoneFound = hr(0x8215202D);

std::mutex listLock;
std::vector<CLSID> validators;

void Report(HRESULT hr) {
    QVR::ReportError(hr, CLSID_ValidatorMgr, IID_IValidator);
}

std::u16string ClassKey(REFCLSID clsid) {
    return u"CLSID\\" + tessaly::com::formatGuid16(clsid);
}

// The validators of the system, in this order, whose class keys exist.
void AddDefaultValidators() {
    for (const CLSID* clsid : {&CLSID_MfpifValidator, &CLSID_XmlValidator, &CLSID_SnmpValidatorLgcy}) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, ClassKey(*clsid).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            validators.push_back(*clsid);
        }
    }
}

// False, reported, when the category cannot be enumerated or holds no class: the fallback is used then.
bool AddCategoryValidators() {
    CComPtr<ICatInformation> categories;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                                reinterpret_cast<void**>(&categories)))) {
        Report(kNoManager);
        return false;
    }
    CComPtr<IEnumGUID> classes;
    const CATID implemented[] = {CATID_Validators};
    if (FAILED(
            categories->EnumClassesOfCategories(1, implemented, static_cast<ULONG>(-1), nullptr, &classes)) ||
        !classes) {
        Report(kNoEnumeration);
        return false;
    }
    CLSID batch[kBatch];
    ULONG count = 0;
    // The first pass just counts. With six classes, Next gives four with S_OK, then two with
    // S_FALSE, which ends the loop with a count of 6.
    for (;;) {
        ULONG fetched = 0;
        const HRESULT next = classes->Next(kBatch, batch, &fetched);
        // A failure here does not discard the classes counted so far; they are still read below.
        if (FAILED(next)) {
            Report(kNextFailed);
            break;
        }
        count += fetched;
        if (next != S_OK)
            break;
    }
    if (count == 0) {
        Report(kNoneFound);
        return false;
    }
    classes->Reset();
    std::vector<std::pair<CLSID, DWORD>> found;
    while (found.size() < count) {
        ULONG fetched = 0;
        // Asks for no more than were counted: of six, four and then two. An enumerator that now
        // yields fewer ends the loop through fetched == 0.
        const ULONG wanted = std::min<ULONG>(kBatch, count - static_cast<ULONG>(found.size()));
        if (FAILED(classes->Next(wanted, batch, &fetched)) || fetched == 0)
            break;
        for (ULONG i = 0; i < fetched; ++i)
            found.emplace_back(batch[i], GetValidatorPriority(batch[i]));
    }
    // Highest priority first, in the order of the enumeration within one priority; priority 0 never runs.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Priorities 1, 3, 0, 1 were sorted to 3, 1, 1, 0, and the last is dropped here. When all are
    // 0 the list stays empty, yet the result is true, so the fallback is not used.
    for (const auto& [clsid, priority] : found)
        if (priority != 0)
            validators.push_back(clsid);
    return true;
}

} // namespace

DWORD GetValidatorPriority(REFCLSID clsid) {
    HKEY key = nullptr;
    const std::u16string path = ClassKey(clsid) + u"\\Priority";
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 1;
    DWORD priority = 0, type = REG_NONE, size = sizeof priority;
    const LSTATUS read =
        RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&priority), &size);
    RegCloseKey(key);
    // A longer value fails the read and a shorter one fails the size test; both give 1. A stored 0
    // is returned as it is and keeps the class out of the list.
    return read == ERROR_SUCCESS && size == sizeof priority ? priority : 1;
}

std::vector<CLSID> RegisteredValidators() {
    std::lock_guard lock(listLock);
    if (validators.empty()) {
        try {
            if (!AddCategoryValidators())
                AddDefaultValidators();
        } catch (const std::exception&) {
            Report(kNoneFound);
            // Entries added before the exception are dropped, so that a partial list is not taken
            // for a complete one by the next call.
            validators.clear();
        }
    }
    return validators;
}

} // namespace ismerel
