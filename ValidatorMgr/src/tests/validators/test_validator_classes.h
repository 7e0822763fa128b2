// The test validators' classes, names and the driver their acceptances name.
#pragma once

#include <string_view>

#include "com/guid.h"
#include "validation/discovery_classes.h"

namespace ismerel::testing {

// The test classes differ only in the last byte, 0x0A for A up to 0x0F for F, so a new one needs a
// byte of its own.
inline constexpr CLSID kValidatorA{
    0x7E01A001, 0x0A0A, 0x4A0A, {0x8A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A}};
inline constexpr CLSID kValidatorB{
    0x7E01A001, 0x0A0A, 0x4A0A, {0x8A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B}};
inline constexpr CLSID kValidatorC{
    0x7E01A001, 0x0A0A, 0x4A0A, {0x8A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}};
inline constexpr CLSID kValidatorD{
    0x7E01A001, 0x0A0A, 0x4A0A, {0x8A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D}};
// Registered in the category, but its library does not exist.
inline constexpr CLSID kValidatorE{
    0x7E01A001, 0x0A0A, 0x4A0A, {0x8A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E}};
// Offers only the synchronous interface.
inline constexpr CLSID kValidatorF{
    0x7E01A001, 0x0A0A, 0x4A0A, {0x8A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F}};
// An acceptance carries this in copierClsid, and the tests compare it there to see that the
// validator's own record reached the caller.
inline constexpr CLSID kDriver{0x7E01D000, 0x0D0D, 0x4D0D, {0x8D, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

constexpr const char* NameOf(REFCLSID clsid) {
    return clsid == kValidatorA               ? "A"
           : clsid == kValidatorB             ? "B"
           : clsid == kValidatorC             ? "C"
           : clsid == kValidatorD             ? "D"
           : clsid == kValidatorE             ? "E"
           : clsid == kValidatorF             ? "F"
           : clsid == CLSID_MfpifValidator    ? "M"
           : clsid == CLSID_XmlValidator      ? "X"
           : clsid == CLSID_SnmpValidatorLgcy ? "S"
                                              : "?";
}

// The last branch tests nothing: CLSID_SnmpValidatorLgcy reaches it by failing the other
// comparisons, and so would any unlisted class, kValidatorE included. A class added to the tests
// needs its own branch here, or it shares the ProgID of S.
constexpr const char16_t* ProgIdOf(REFCLSID clsid) {
    return clsid == kValidatorA            ? u"Tessaly.TestValidatorA.1"
           : clsid == kValidatorB          ? u"Tessaly.TestValidatorB.1"
           : clsid == kValidatorC          ? u"Tessaly.TestValidatorC.1"
           : clsid == kValidatorD          ? u"Tessaly.TestValidatorD.1"
           : clsid == kValidatorF          ? u"Tessaly.TestValidatorF.1"
           : clsid == CLSID_MfpifValidator ? u"Tessaly.TestValidatorM.1"
           : clsid == CLSID_XmlValidator   ? u"Tessaly.TestValidatorX.1"
                                           : u"Tessaly.TestValidatorS.1";
}

} // namespace ismerel::testing
