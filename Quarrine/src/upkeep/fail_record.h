// The failure record a copier keeps of the upkeep's work on it (Failcount, FirstFailTime, CurFailTime), and
// the settings of qvr.config the upkeep reads as switches.
#pragma once

#include <string>
#include <string_view>

#include "XBSDKLib.h"

namespace quarrine {

// The setting's value (its built-in default when missing), upper-cased, is "TRUE".
bool IsQvrConfigTrue(std::string_view key);
// EnableMeasures is "TRUE".
bool MeasuresEnabled();
// The decimal value of the text's leading digits; 0 for an empty text or one that is no number.
long DecimalCount(const std::string& text);

// The PC's local time now as the text of an automation date.
std::string FailTimeStamp();

// The copier's Failcount as a count (empty or no number: 0). Throws ComError.
long FailCountOf(IVarnoXBCopier* copier);
// Failcount := its count + 1. Throws ComError.
void RaiseFailCount(IVarnoXBCopier* copier);
// A success: Failcount "0", FirstFailTime empty, CurFailTime "0". Throws ComError.
void ClearFailRecord(IVarnoXBCopier* copier);
// A failure: FirstFailTime := now when it is empty, CurFailTime := now. Throws ComError.
void NoteFailTime(IVarnoXBCopier* copier);

} // namespace quarrine
