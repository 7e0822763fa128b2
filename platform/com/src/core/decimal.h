// Exact arithmetic of DECIMAL values for the conversions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "com/variant.h"

namespace tessaly::com::detail {

using Int128 = __int128;
using UInt128 = unsigned __int128;

constexpr UInt128 decimalMantissaLimit = UInt128(1) << 96;
constexpr int decimalMaxScale = 28;

UInt128 mantissa(const DECIMAL& d);
// A DECIMAL of a mantissa below 2^96 and a scale 0..28.
DECIMAL makeDecimal(UInt128 mantissa, int scale, bool negative);
std::optional<DECIMAL> decimalFromInteger(Int128 value);
// Rounds half to even; nothing when the value does not fit 128 bits.
std::optional<Int128> decimalToInteger(const DECIMAL& d);
double decimalToDouble(const DECIMAL& d);
// Fifteen significant digits, as automation rounds doubles; nothing when out of range.
std::optional<DECIMAL> decimalFromDouble(double value);
std::string decimalToString(const DECIMAL& d);
// "[-+]digits[.digits]"; nothing for other text or when out of range.
std::optional<DECIMAL> decimalFromString(std::string_view text);
int compareDecimal(const DECIMAL& a, const DECIMAL& b);

// Rounds half to even.
Int128 roundHalfEven(double value);

} // namespace tessaly::com::detail
