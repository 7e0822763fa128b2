/*
 * Holds the two constant descriptions that FtpFilter reads to act as an extension filter or an IP
 * filter. In each pair of lists and identifiers, the security mode is the index.
 */
#include "filters/filter_kind.h"

namespace casperon {

// With ignoreCase, adding "EXE" to a list that holds "exe" changes nothing.
const FilterKind kExtensionFilter{
    .clsid = &CLSID_VarnoXBFTPExtFilter,
    .type = qvrFtpFilterType_exts,
    .lists = {u"typefiltering/allowedextlist", u"typefiltering/excludedextlist"},
    .item = "fileext",
    .modeChanged = u"{510EAF9D-4A78-4051-92A2-74BDB43FA3BE}",
    .added = {u"{52E43F1E-0637-4662-9FD2-C40DE2F30F65}", u"{11564812-5ED6-4b35-A33F-09F2CA0F295D}"},
    .removed = {u"{70479059-FE94-4b10-8D61-32CDAD57131A}", u"{21261048-6310-4dce-A120-4E5F1CA1296C}"},
    .ignoreCase = true,
    .emptyItems = E_INVALIDARG,
    .emptyItemsFailListStep = true,
    .packedTexts = true,
    .lookupReportsSelectionFailure = false,
};

// S_FALSE for missing items is a success code, yet it still ends the call, because AddFilters and
// RemoveFilters go on only after S_OK.
const FilterKind kIpFilter{
    .clsid = &CLSID_VarnoXBFTPIPFilter,
    .type = qvrFtpFilterType_ips,
    .lists = {u"ipfiltering/allowediplist", u"ipfiltering/excludediplist"},
    .item = "ip",
    .modeChanged = u"{EDE5928C-F8D0-44f6-A51B-BC0219F79DBE}",
    .added = {u"{1267AD6D-B35F-421d-8E59-35DDFCEBCD19}", u"{B4B507F5-8FDD-4895-917D-BD28CF47E29D}"},
    .removed = {u"{6D4F9DF8-4B1B-4df8-A9CF-AABAC1CC7C71}", u"{C33B97B9-8A50-4fca-AEED-F6BE3CCF4DB0}"},
    .ignoreCase = false,
    .emptyItems = S_FALSE,
    .emptyItemsFailListStep = false,
    .packedTexts = false,
    .lookupReportsSelectionFailure = true,
};

} // namespace casperon
