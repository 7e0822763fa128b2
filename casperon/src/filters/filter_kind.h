// What sets the extension filter and the IP filter apart: their class, type, elements, notification
// identifiers and the points at which they behave differently. Everything else they share.
#pragma once

#include <array>
#include <string_view>

#include "XBSDKLib.h"

namespace casperon {

struct FilterKind {
    const CLSID* clsid;
    QvrFtpFilterType type;
    // The lists of qvrFtpSecurityMode_Allow and qvrFtpSecurityMode_Deny, relative to the service element.
    std::array<std::u16string_view, 2> lists;
    std::string_view item; // the element name of one item
    std::u16string_view modeChanged;
    std::array<std::u16string_view, 2> added;   // by mode
    std::array<std::u16string_view, 2> removed; // by mode
    // Items compare without regard to case, else exactly.
    bool ignoreCase;
    // The answer to a VT_EMPTY items argument, reported in both cases.
    HRESULT emptyItems;
    // A string array without its array fails the list step, and so does a single empty string to remove;
    // otherwise they change nothing and are still announced.
    bool emptyItemsFailListStep;
    // GetFilters packs the non-empty texts from element 0 on; otherwise element i is the text of item i.
    bool packedTexts;
    // A failing selection of the filter's element is reported by the look-up too.
    bool lookupReportsSelectionFailure;
};

extern const FilterKind kExtensionFilter;
extern const FilterKind kIpFilter;

} // namespace casperon
