// Dispatch metadata: per interface its members with dispid, kind, vtable slot, parameter types, directions,
// optional and default values. idlc writes it for every interface (NAME_dispatch.h); IDispatchImpl reads it.
#pragma once

#include <cstdint>
#include <span>

#include "com/dispatch.h"

namespace tessaly::dispatch {

enum class MemberKind : std::uint8_t { Method, PropGet, PropPut, PropPutRef };
enum class InterfaceKind : std::uint8_t { Custom, Dual, DispInterface };
enum class DefaultKind : std::uint8_t { None, Integer, Text, Null };

inline constexpr unsigned ParamIn = 0x01;
inline constexpr unsigned ParamOut = 0x02;
inline constexpr unsigned ParamRetVal = 0x04;
inline constexpr unsigned ParamOptional = 0x08;
inline constexpr unsigned ParamHasDefault = 0x10;
inline constexpr unsigned ParamLcid = 0x20;
inline constexpr unsigned ParamByRef = 0x40; // an [in] pointer to the value

inline constexpr unsigned MemberNone = 0;
inline constexpr unsigned MemberHidden = 0x01;
inline constexpr unsigned MemberRestricted = 0x02;

inline constexpr unsigned InterfaceNone = 0;
inline constexpr unsigned InterfaceHidden = 0x01;
inline constexpr unsigned InterfaceOleAutomation = 0x02;
inline constexpr unsigned InterfaceNonExtensible = 0x04;
inline constexpr unsigned InterfaceDual = 0x08;

inline constexpr unsigned CoclassNone = 0;
inline constexpr unsigned CoclassHidden = 0x01;
inline constexpr unsigned CoclassNonCreatable = 0x02;

// The value an optional parameter takes when the caller leaves it out (VARIANT_TRUE is the integer -1).
struct DefaultValue {
    DefaultKind kind = DefaultKind::None;
    std::int64_t integer = 0;
    const char16_t* text = nullptr;
};

struct ParamInfo {
    const char* name;
    VARTYPE vt; // the type of the value; for [out] parameters the type written through the pointer
    unsigned flags;
    const IID* iid; // interface pointers: the interface the argument is queried for
    DefaultValue defaultValue;

    constexpr bool has(unsigned flag) const { return (flags & flag) == flag; }
};

class Frame;
// Calls the member through the vtable of self (a pointer to the interface) with the frame's values.
using Invoker = HRESULT (*)(void* self, Frame& frame);

struct MemberInfo {
    const char* name;
    DISPID dispid;
    MemberKind kind;
    unsigned slot;
    VARTYPE result; // VT_HRESULT, or VT_VOID for event members that return nothing
    unsigned flags;
    std::span<const ParamInfo> params;
    Invoker invoke; // dual interfaces only
};

struct InterfaceInfo {
    const char* name;
    const IID* iid;
    InterfaceKind kind;
    const char* base;
    unsigned firstSlot;
    unsigned flags;
    std::span<const MemberInfo> members;
};

struct CoclassInfo {
    const char* name;
    const CLSID* clsid;
    unsigned flags;
    const char* defaultInterface;
    const char* sourceInterface; // "" when the class has none
};

struct LibraryInfo {
    const char* name;
    const GUID* libid;
    unsigned short major;
    unsigned short minor;
    const char* helpString;
    std::span<const InterfaceInfo* const> interfaces;
    std::span<const CoclassInfo> coclasses;
};

// Specialised by idlc for every interface: static constexpr const InterfaceInfo& info.
template <class I>
struct Metadata;

} // namespace tessaly::dispatch
