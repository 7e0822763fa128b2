/*
 * Does DECIMAL conversions and comparisons on a 128-bit integer mantissa, a power-of-ten scale and
 * a sign. Text and doubles are first gathered into a mantissa that may be too wide, then normalise
 * trims it to what DECIMAL can hold. makeDecimal packs the parts without checking them, so its
 * callers enforce the limits. The exported functions add pointer checks and HRESULTs, and leave
 * the output untouched on failure.
 */
#include "decimal.h"

#include "number.h"

#include <cmath>

namespace tessaly::com::detail {
namespace {

// n may be at most 38; 10^39 no longer fits 128 bits.
UInt128 pow10(int n) {
    UInt128 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// Divides by 10^n with rounding half to even.
UInt128 divRound(UInt128 value, int n) {
    if (n <= 0)
        return value;
    const UInt128 divisor = pow10(n);
    const UInt128 q = value / divisor, r = value % divisor;
    const UInt128 half = divisor / 2;
    // An exact half goes to the even neighbour: 25 / 10 gives 2 and 35 / 10 gives 4.
    if (r > half || (r == half && (q & 1)))
        return q + 1;
    return q;
}

// Brings a value to at most 96 bits and 28 decimals by dropping decimals; nothing when it cannot.
std::optional<DECIMAL> normalise(UInt128 m, int scale, bool negative) {
    while ((m >= decimalMantissaLimit || scale > decimalMaxScale) && scale > 0) {
        m = divRound(m, 1);
        --scale;
    }
    // No decimals are left to drop, so the integer part itself is too large.
    if (m >= decimalMantissaLimit)
        return std::nullopt;
    return makeDecimal(m, scale, negative);
}

} // namespace

UInt128 mantissa(const DECIMAL& d) {
    return (UInt128(d.Hi32) << 64) | d.Lo64;
}

DECIMAL makeDecimal(UInt128 m, int scale, bool negative) {
    DECIMAL d{};
    d.scale = static_cast<BYTE>(scale);
    // Zero is stored without a sign, even when a small negative value was rounded to it.
    d.sign = negative && m != 0 ? DECIMAL_NEG : 0;
    d.Hi32 = static_cast<ULONG>(m >> 64);
    d.Lo64 = static_cast<ULONGLONG>(m);
    return d;
}

std::optional<DECIMAL> decimalFromInteger(Int128 value) {
    const bool negative = value < 0;
    // Adding 1 before negating avoids overflow for the lowest Int128: -5 becomes 4, then 5.
    const UInt128 m = negative ? UInt128(-(value + 1)) + 1 : UInt128(value);
    if (m >= decimalMantissaLimit)
        return std::nullopt;
    return makeDecimal(m, 0, negative);
}

std::optional<Int128> decimalToInteger(const DECIMAL& d) {
    // The sign is applied after rounding, so 2.5 gives 2 and -2.5 gives -2.
    const UInt128 m = divRound(mantissa(d), d.scale);
    const Int128 v = static_cast<Int128>(m); // below 2^96
    return d.sign & DECIMAL_NEG ? -v : v;
}

double decimalToDouble(const DECIMAL& d) {
    const double v = static_cast<double>(mantissa(d)) / std::pow(10.0, d.scale);
    return d.sign & DECIMAL_NEG ? -v : v;
}

std::optional<DECIMAL> decimalFromDouble(double value) {
    // The bound is 2^96. It also limits the exponent to 28, so the multiplication by pow10 below
    // fits 128 bits.
    if (!std::isfinite(value) || std::fabs(value) >= 79228162514264337593543950336.0)
        return std::nullopt;
    if (value == 0)
        return makeDecimal(0, 0, false);
    // d.dddddddddddddde[+-]x: fifteen significant digits.
    const std::string text = format("%.14e", std::fabs(value));
    const auto e = text.find('e');
    const int exponent = std::stoi(text.substr(e + 1));
    // Skips the point at index 1. For 0.1 the digits are 1 and fourteen zeros with exponent -1, so
    // scale starts at 15; stripping zeros leaves m = 1, scale = 1.
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    UInt128 m = 0;
    for (char c : digits)
        m = m * 10 + UInt128(c - '0');
    // value = m * 10^(exponent - 14)
    int scale = 14 - exponent;
    if (scale < 0) {
        m *= pow10(-scale);
        scale = 0;
    }
    while (scale > 0 && m % 10 == 0) {
        m /= 10;
        --scale;
    }
    // Tiny values lose their decimals here: 1e-30 arrives as m = 1, scale = 30 and becomes 0.
    return normalise(m, scale, value < 0);
}

std::string decimalToString(const DECIMAL& d) {
    UInt128 m = mantissa(d);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + int(m % 10)));
        m /= 10;
    } while (m);
    if (d.scale > 0) {
        // Pads so that a digit stands before the point: mantissa 5 with scale 2 becomes "005",
        // then "0.05".
        if (digits.size() <= d.scale)
            digits.insert(0, d.scale - digits.size() + 1, '0');
        digits.insert(digits.size() - d.scale, 1, '.');
        // Stripping is confined to values with decimals, so 100 with scale 0 keeps its zeros while
        // 1.50 becomes "1.5".
        while (digits.back() == '0')
            digits.pop_back();
        if (digits.back() == '.')
            digits.pop_back();
    }
    if ((d.sign & DECIMAL_NEG) && digits != "0")
        digits.insert(0, 1, '-');
    return digits;
}

std::optional<DECIMAL> decimalFromString(std::string_view text) {
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    UInt128 m = 0;
    int scale = 0, digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        ++digits;
        // The test comes before the multiplication, which keeps m far below 2^128. Dropped
        // decimals do not raise scale.
        if (m >= decimalMantissaLimit * 10) {
            // Further digits only matter for rounding: beyond 29 significant digits they are dropped.
            if (!point)
                return std::nullopt;
            continue;
        }
        m = m * 10 + UInt128(c - '0');
        if (point)
            ++scale;
    }
    // Refuses "", "-" and ".", while ".5" and "5." are accepted.
    if (!digits)
        return std::nullopt;
    return normalise(m, scale, negative);
}

int compareDecimal(const DECIMAL& a, const DECIMAL& b) {
    // A negative zero counts as zero, so it equals a positive one.
    const bool an = (a.sign & DECIMAL_NEG) && mantissa(a) != 0;
    const bool bn = (b.sign & DECIMAL_NEG) && mantissa(b) != 0;
    if (an != bn)
        return an ? -1 : 1;
    // Compare magnitudes at a common scale; 96 bits times 10^28 needs more than 128 bits, so compare the
    // integer parts first and then the fractions.
    const UInt128 pa = pow10(a.scale), pb = pow10(b.scale);
    const UInt128 ia = mantissa(a) / pa, ib = mantissa(b) / pb;
    int order = 0;
    if (ia != ib) {
        order = ia < ib ? -1 : 1;
    } else {
        UInt128 fa = mantissa(a) % pa, fb = mantissa(b) % pb;
        // Both fractions are below 10^28; scale them to 28 decimals (fits, since 10^28 * 10^28 does not, but
        // a fraction below 10^s times 10^(28-s) stays below 10^28).
        fa *= pow10(decimalMaxScale - a.scale);
        fb *= pow10(decimalMaxScale - b.scale);
        order = fa == fb ? 0 : (fa < fb ? -1 : 1);
    }
    // Both signs agree here. For -2 against -1 the magnitudes give 1, which is flipped to -1.
    return an ? -order : order;
}

Int128 roundHalfEven(double value) {
    // nearbyint follows the current rounding mode, which is half to even by default. The value
    // must fit Int128.
    return static_cast<Int128>(std::nearbyint(value));
}

} // namespace tessaly::com::detail

// Keeping fifteen digits hides binary noise: 0.30000000000000004 becomes 0.3.
HRESULT VarDecFromR8(double value, DECIMAL* out) {
    if (!out)
        return E_INVALIDARG;
    const auto d = tessaly::com::detail::decimalFromDouble(value);
    if (!d)
        return DISP_E_OVERFLOW;
    *out = *d;
    return S_OK;
}

HRESULT VarR8FromDec(const DECIMAL* value, double* out) {
    if (!value || !out)
        return E_INVALIDARG;
    *out = tessaly::com::detail::decimalToDouble(*value);
    return S_OK;
}

HRESULT VarDecCmp(const DECIMAL* left, const DECIMAL* right) {
    if (!left || !right)
        return E_INVALIDARG;
    const int order = tessaly::com::detail::compareDecimal(*left, *right);
    return order < 0 ? VARCMP_LT : order > 0 ? VARCMP_GT : VARCMP_EQ;
}
