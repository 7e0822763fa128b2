/*
 * Reads and writes the text properties in which a copier carries its failure history, and reads
 * the settings that switch this bookkeeping on. Counts are parsed from text, raised and written
 * back as text. NoteFailTime and ClearFailRecord work as a pair: the first failure time stays
 * until a success empties it.
 */
#include "upkeep/fail_record.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/date.h"
#include "framework/qvr_config.h"
#include "os/clock.h"

namespace quarrine {

using tessaly::com::throwIfFailed;

bool IsQvrConfigTrue(std::string_view key) {
    std::string value;
    QVR::ReadQvrConfigValue(key, value);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return value == "TRUE";
}

bool MeasuresEnabled() {
    return IsQvrConfigTrue("EnableMeasures");
}

long DecimalCount(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

std::string FailTimeStamp() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    CComVariant date;
    // The type must be set by hand, or the conversion below would not see a date.
    date.vt = VT_DATE;
    SystemTimeToVariantTime(&now, &date.date);
    CComVariant text;
    // Uses the user's locale, so the text's format follows the regional settings.
    throwIfFailed(VariantChangeType(&text, &date, 0, VT_BSTR));
    return tessaly::com::toUtf8(tessaly::com::view(text.bstrVal));
}

long FailCountOf(IVarnoXBCopier* copier) {
    CComBSTR count;
    throwIfFailed(copier->get_Failcount(&count));
    return DecimalCount(count.utf8());
}

void RaiseFailCount(IVarnoXBCopier* copier) {
    // "7" becomes "8"; an empty count becomes "1".
    const std::string raised = std::to_string(FailCountOf(copier) + 1);
    throwIfFailed(copier->put_Failcount(CComBSTR(std::string_view(raised))));
}

void ClearFailRecord(IVarnoXBCopier* copier) {
    // Three separate writes: when one throws, the earlier ones stand.
    throwIfFailed(copier->put_Failcount(CComBSTR(u"0")));
    throwIfFailed(copier->put_FirstFailTime(CComBSTR(u"")));
    throwIfFailed(copier->put_CurFailTime(CComBSTR(u"0")));
}

void NoteFailTime(IVarnoXBCopier* copier) {
    const CComBSTR now{std::string_view(FailTimeStamp())};
    CComBSTR first;
    throwIfFailed(copier->get_FirstFailTime(&first));
    if (first.Length() == 0)
        throwIfFailed(copier->put_FirstFailTime(now));
    throwIfFailed(copier->put_CurFailTime(now));
}

} // namespace quarrine
