// The classes of discovery and validation, the two component categories and the subkeys every validator's
// class key carries: the contracts drivers, the copier collection, the discovery library and the validator
// manager meet on.
#pragma once

#include "com/guid.h"

// "COM classes Implement IValidator": the validators the manager runs.
inline constexpr CATID CATID_Validators{
    0xACC0FC92, 0x5E85, 0x44B9, {0x82, 0x48, 0x6D, 0x7F, 0xB4, 0x67, 0x60, 0xBF}};
// "COM classes Implement IDiscoverer".
inline constexpr CATID CATID_Discoverers{
    0x2B802D38, 0xA679, 0x4479, {0xBF, 0xBB, 0x09, 0x6E, 0xDB, 0xFF, 0x48, 0x45}};

// The validators: device web service, description page, legacy SNMP.
inline constexpr CLSID CLSID_MfpifValidator{
    0x12C3606D, 0x7D47, 0x4152, {0xBE, 0x27, 0xD2, 0x8D, 0x8A, 0xCF, 0xCF, 0xC0}};
inline constexpr CLSID CLSID_XmlValidator{
    0x50B1DFFE, 0xBD7A, 0x44C8, {0x8C, 0xBF, 0x9B, 0xA9, 0x78, 0xB8, 0xD8, 0xAC}};
inline constexpr CLSID CLSID_SnmpValidatorLgcy{
    0xD22E2876, 0xCA57, 0x4B23, {0x9C, 0x14, 0xC5, 0x1C, 0xFE, 0xB1, 0x60, 0x61}};
// The validator manager (in no category) and the discoverer.
inline constexpr CLSID CLSID_ValidatorMgr{
    0x298CD6E1, 0xBA22, 0x4E7D, {0xAB, 0xB0, 0x69, 0xAE, 0x6E, 0x91, 0x48, 0x91}};
inline constexpr CLSID CLSID_SnmpDiscoverer{
    0x9A3C61E5, 0x5797, 0x441C, {0xA5, 0x01, 0x39, 0x26, 0x96, 0x59, 0xCB, 0xBD}};

namespace QVR {

// Subkeys of a validator's key CLSID\{clsid}, each with its value as the key's default value.
inline constexpr char16_t kPrioritySubkey[] = u"Priority";                 // DWORD; missing: 1, 0: never run
inline constexpr char16_t kCopierProgIdSubkey[] = u"CopierProgID";         // the driver an acceptance selects
inline constexpr char16_t kNotValidatedTypeSubkey[] = u"NotValidatedType"; // models refused, as a pattern

} // namespace QVR
