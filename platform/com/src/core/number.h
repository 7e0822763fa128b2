// A numeric VARIANT value reduced to one of three exact kinds, as the conversions and comparisons use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "decimal.h"

namespace tessaly::com::detail {

struct Number {
    enum class Kind { Integer, Real, Decimal } kind = Kind::Integer;
    Int128 integer = 0;
    double real = 0;
    DECIMAL decimal{};

    static Number of(Int128 v) { return Number{Kind::Integer, v, 0, {}}; }
    static Number ofReal(double v) { return Number{Kind::Real, 0, v, {}}; }
    static Number ofDecimal(const DECIMAL& d) { return Number{Kind::Decimal, 0, 0, d}; }

    double toDouble() const;
    // Rounded half to even; nothing when out of range of 128 bits or not finite.
    std::optional<Int128> toInteger() const;
    std::optional<DECIMAL> toDecimal() const;
    std::string toString() const;
};

// Numeric text: blanks around, sign, digits with one decimal point, optional exponent.
std::optional<Number> parseNumber(std::u16string_view text);
// -1, 0 or 1.
int compareNumbers(const Number& a, const Number& b);

// printf into a string of the size it needs.
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...);

} // namespace tessaly::com::detail
