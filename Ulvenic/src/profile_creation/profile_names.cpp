/*
 * Trims the outer blanks of a proposed profile name and checks a name's length and characters; the
 * two steps do not call each other.
 */
#include "profile_creation/profile_names.h"

#include <algorithm>
#include <string>

#include "com/bstr.h"
#include "profile_creation/creation_report.h"

namespace ulvenic {
namespace {

constexpr std::u16string_view reservedCharacters = u"?;,!*|<>&\"#'";

void DropLeading(std::string& text, char blank) {
    // With nothing but blanks the search gives npos, and the erase empties the text.
    text.erase(0, text.find_first_not_of(blank));
}

void DropTrailing(std::string& text, char blank) {
    const std::size_t last = text.find_last_not_of(blank);
    text.erase(last == std::string::npos ? 0 : last + 1);
}

} // namespace

bool NormaliseProfileName(BSTR name, BSTR* normalised) {
    if (!normalised || !name || SysStringLen(name) == 0)
        return false;
    std::string text = tessaly::com::toUtf8(tessaly::com::view(name));
    // The order decides the result: space, tab, "A" becomes "A", but tab, space, "A" keeps its
    // space.
    DropLeading(text, ' ');
    DropLeading(text, '\t');
    DropTrailing(text, ' ');
    DropTrailing(text, '\t');
    if (text.empty())
        return false;
    *normalised = CComBSTR(std::string_view(text)).Detach();
    return true;
}

bool CheckProfileName(std::u16string_view name, LONG maxLength) {
    // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
    // size.
    if (!name.empty() && name.size() <= static_cast<std::size_t>(std::max<LONG>(maxLength, 0)) &&
        name.find_first_of(reservedCharacters) == std::u16string_view::npos)
        return true;
    CreationReport::ReportError(TLB_QVR_E_BAD_PROF_NAME);
    return false;
}

} // namespace ulvenic
