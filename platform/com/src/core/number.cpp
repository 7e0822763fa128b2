/*
 * Parses, converts, prints and compares numbers held as a 128-bit integer, a double or a DECIMAL.
 * The kind field selects which of the three values is valid, and each conversion switches on it.
 * Parsing prefers the exact kinds and falls back to a double; comparison likewise stays exact
 * while neither side is a double and the values fit a DECIMAL.
 */
#include "number.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tessaly::com::detail {

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The first vsnprintf only measures and consumes args, so the printing pass needs its own
    // copy.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // One extra character holds the terminator vsnprintf writes; it is cut off below. A formatting
    // error, reported as a negative size, ends as an empty string.
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    va_end(again);
    text.resize(text.size() - 1);
    return text;
}

double Number::toDouble() const {
    switch (kind) {
    case Kind::Integer:
        return static_cast<double>(integer);
    case Kind::Real:
        return real;
    case Kind::Decimal:
        return decimalToDouble(decimal);
    }
    return 0;
}

std::optional<Int128> Number::toInteger() const {
    switch (kind) {
    case Kind::Integer:
        return integer;
    case Kind::Real:
        // The bound lies below the 128-bit limit of about 1.7e38, so the rounded value fits. NaN
        // and infinities yield nothing.
        if (!std::isfinite(real) || std::fabs(real) >= 1.0e38)
            return std::nullopt;
        return roundHalfEven(real);
    case Kind::Decimal:
        return decimalToInteger(decimal);
    }
    return std::nullopt;
}

std::optional<DECIMAL> Number::toDecimal() const {
    switch (kind) {
    case Kind::Integer:
        return decimalFromInteger(integer);
    case Kind::Real:
        return decimalFromDouble(real);
    case Kind::Decimal:
        return decimal;
    }
    return std::nullopt;
}

std::string Number::toString() const {
    switch (kind) {
    case Kind::Integer: {
        const bool negative = integer < 0;
        // Adding one before negating avoids overflow at the smallest value, whose magnitude has no
        // signed counterpart. For -5: -(-4) = 4, plus 1 is 5.
        UInt128 m = negative ? UInt128(-(integer + 1)) + 1 : UInt128(integer);
        std::string digits;
        // The body runs at least once so that zero prints as "0".
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + int(m % 10)));
            m /= 10;
        } while (m);
        return negative ? "-" + digits : digits;
    }
    case Kind::Real: {
        // Fifteen significant digits, as automation writes doubles; negative zero is written as zero.
        return format("%.15G", real == 0 ? 0.0 : real);
    }
    case Kind::Decimal:
        return decimalToString(decimal);
    }
    return {};
}

std::optional<Number> parseNumber(std::u16string_view text) {
    auto blank = [](char16_t c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0;
    };
    // Trimming comes before the ASCII check, because the no-break space 0xA0 is allowed at the
    // ends but rejected inside.
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::string ascii;
    ascii.reserve(text.size());
    for (char16_t c : text) {
        if (c > 0x7F)
            return std::nullopt;
        ascii += static_cast<char>(c);
    }
    if (ascii.empty())
        return std::nullopt;
    const bool hasExponent = ascii.find_first_of("eE") != std::string::npos;
    std::string_view body = ascii;
    // Without an exponent the decimal parser goes first: scale 0 gives an Integer, a fraction
    // stays a Decimal. Text it cannot take falls through to the double parser.
    if (!hasExponent) {
        if (auto d = decimalFromString(body)) {
            if (d->scale == 0)
                if (auto i = decimalToInteger(*d))
                    return Number::of(*i);
            return Number::ofDecimal(*d);
        }
    }
    // Doubles: from_chars takes no leading '+'.
    if (body.front() == '+')
        body.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // The end check rejects trailing text such as "1e5x", and the finite check rejects the "inf"
    // and "nan" spellings that from_chars accepts.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value))
        return std::nullopt;
    return Number::ofReal(value);
}

int compareNumbers(const Number& a, const Number& b) {
    using Kind = Number::Kind;
    if (a.kind == Kind::Integer && b.kind == Kind::Integer)
        return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
    // Going through DECIMAL avoids the rounding of a double. If either value does not fit, the
    // comparison drops to doubles.
    if (a.kind != Kind::Real && b.kind != Kind::Real) {
        const auto da = a.toDecimal(), db = b.toDecimal();
        if (da && db)
            return compareDecimal(*da, *db);
    }
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : x > y ? 1 : 0;
}

} // namespace tessaly::com::detail
