// HRESULT: the 32-bit result code of every COM call, and the standard codes the system uses.
#pragma once

#include <cstdint>

using HRESULT = std::int32_t;
using SCODE = HRESULT;

// Tests the sign alone, since the severity is bit 31 of the signed value. S_FALSE and
// CO_S_NOTALLINTERFACES therefore also pass; compare with S_OK where the difference matters.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
// The exact complement of SUCCEEDED: E_FAIL, 0x80004005, has bit 31 set and so is negative as an
// int32.
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Joins the three fields without masking them, so a code above 0xFFFF would spill into the
// facility bits. Severity 1, facility 7 and code 5 give 0x80000000 | 0x00070000 | 0x0005 =
// 0x80070005, which is E_ACCESSDENIED.
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code) {
    return static_cast<HRESULT>((static_cast<std::uint32_t>(severity) << 31) |
                                (static_cast<std::uint32_t>(facility) << 16) |
                                static_cast<std::uint32_t>(code));
}
// Keeps the low 16 bits, without facility or severity: E_INVALIDARG, 0x80070057, gives 0x57 = 87.
constexpr unsigned HRESULT_CODE(HRESULT hr) {
    return static_cast<std::uint32_t>(hr) & 0xFFFFu;
}
// The mask keeps 13 bits and so drops the severity bit, which the shift has moved to bit 15:
// 0x80070005 gives 0x8007, then 7.
constexpr unsigned HRESULT_FACILITY(HRESULT hr) {
    return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFFu;
}
// Answers 1 exactly when FAILED is true.
constexpr unsigned HRESULT_SEVERITY(HRESULT hr) {
    return (static_cast<std::uint32_t>(hr) >> 31) & 1u;
}

// Facilities as they stand unshifted, the form MAKE_HRESULT takes and HRESULT_FACILITY answers.
constexpr unsigned FACILITY_NULL = 0;
constexpr unsigned FACILITY_RPC = 1;
constexpr unsigned FACILITY_DISPATCH = 2;
constexpr unsigned FACILITY_STORAGE = 3;
constexpr unsigned FACILITY_ITF = 4;
constexpr unsigned FACILITY_WIN32 = 7;

// A Win32 error code as an HRESULT (0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t code) {
    // The signed test lets through both 0 and values with bit 31 set, which are failure HRESULTs
    // already, so converting twice changes nothing. Code 122 (0x7A) becomes 0x8007007A, while
    // 0x80070005 stays as it is. Of a larger positive code only the low 16 bits survive.
    return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : MAKE_HRESULT(1, FACILITY_WIN32, code & 0xFFFFu);
}

// Lets the constants below be written as their usual hexadecimal bit patterns, which exceed the
// range of a signed 32-bit integer. A local variable named hr hides this function within its
// scope.
constexpr HRESULT hr(std::uint32_t bits) {
    return static_cast<HRESULT>(bits);
}

constexpr HRESULT S_OK = 0;
// A success code, used for a negative answer that is no error, as when DllCanUnloadNow finds locks
// still held. FAILED does not catch it.
constexpr HRESULT S_FALSE = 1;

constexpr HRESULT E_NOTIMPL = hr(0x80004001);
constexpr HRESULT E_NOINTERFACE = hr(0x80004002);
constexpr HRESULT E_POINTER = hr(0x80004003);
constexpr HRESULT E_ABORT = hr(0x80004004);
constexpr HRESULT E_FAIL = hr(0x80004005);
constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFF);
// This and the other 0x8007 values are wrapped Win32 errors, equal to what HRESULT_FROM_WIN32
// makes of 5, 6, 14 and 87.
constexpr HRESULT E_ACCESSDENIED = hr(0x80070005);
constexpr HRESULT E_HANDLE = hr(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
constexpr HRESULT E_INVALIDARG = hr(0x80070057);
constexpr HRESULT E_PENDING = hr(0x8000000A);
constexpr HRESULT E_BOUNDS = hr(0x8000000B);
constexpr HRESULT E_ILLEGAL_METHOD_CALL = hr(0x8000000E);

constexpr HRESULT CLASS_E_NOAGGREGATION = hr(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr(0x80040154);
constexpr HRESULT REGDB_E_IIDNOTREG = hr(0x80040155);
constexpr HRESULT REGDB_E_READREGDB = hr(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = hr(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = hr(0x80040152);
constexpr HRESULT CO_E_NOTINITIALIZED = hr(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = hr(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = hr(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = hr(0x800401F9);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = hr(0x80080005);
constexpr HRESULT CO_E_OBJNOTCONNECTED = hr(0x800401FD);
constexpr HRESULT CO_E_NOT_SUPPORTED = hr(0x80004021);
constexpr HRESULT CO_E_ALREADYINITIALIZED = hr(0x800401F1);
constexpr HRESULT CO_E_IIDSTRING = hr(0x800401F4);
constexpr HRESULT CO_E_APPNOTFOUND = hr(0x800401F5);
constexpr HRESULT CO_E_OBJNOTREG = hr(0x800401FB);
constexpr HRESULT CO_E_SERVER_STOPPING = hr(0x80080008);
constexpr HRESULT REGDB_E_INVALIDVALUE = hr(0x80040153);
// The same value as CONNECT_E_NOCONNECTION, as SELFREG_E_CLASS is the same as
// CONNECT_E_ADVISELIMIT. Codes of FACILITY_ITF take their meaning from the interface or function
// that answered them, and one switch cannot have both names as cases.
constexpr HRESULT SELFREG_E_TYPELIB = hr(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = hr(0x80040201);
constexpr HRESULT CAT_E_CATIDNOEXIST = hr(0x80040160);
constexpr HRESULT CAT_E_NODESCRIPTION = hr(0x80040161);
constexpr HRESULT DISP_E_NOTACOLLECTION = hr(0x80020011);
constexpr HRESULT DISP_E_DIVBYZERO = hr(0x80020012);
// Equal to HRESULT_FROM_WIN32(122).
constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = hr(0x8007007A);
constexpr HRESULT MK_E_UNAVAILABLE = hr(0x800401E3);
constexpr HRESULT CONNECT_E_NOCONNECTION = hr(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = hr(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = hr(0x80040202);
constexpr HRESULT CONNECT_E_OVERRIDDEN = hr(0x80040203);
constexpr HRESULT RPC_E_CALL_REJECTED = hr(0x80010001);
constexpr HRESULT RPC_E_CALL_CANCELED = hr(0x80010002);
constexpr HRESULT RPC_E_CHANGED_MODE = hr(0x80010106);
constexpr HRESULT RPC_E_DISCONNECTED = hr(0x80010108);
constexpr HRESULT RPC_E_SERVERCALL_RETRYLATER = hr(0x8001010A);
constexpr HRESULT RPC_E_WRONG_THREAD = hr(0x8001010E);
// What arrived does not have the shape its type requires.
constexpr HRESULT RPC_E_INVALID_DATA = hr(0x8001010F);
// A stream holds no object reference.
constexpr HRESULT RPC_E_INVALID_OBJREF = hr(0x8001011D);
// The method index is beyond the interface's last slot.
constexpr HRESULT RPC_S_PROCNUM_OUT_OF_RANGE = hr(0x800706D1);
// An object was made but did not answer every interface asked for.
constexpr HRESULT CO_S_NOTALLINTERFACES = hr(0x00080012);
constexpr HRESULT RPC_E_SERVERFAULT = hr(0x80010105);
constexpr HRESULT RPC_E_TIMEOUT = hr(0x8001011F);

// The 0x8002 values carry FACILITY_DISPATCH.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hr(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hr(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hr(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = hr(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hr(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = hr(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = hr(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = hr(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = hr(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = hr(0x8002000B);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = hr(0x8002000F);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hr(0x8002000E);
constexpr HRESULT DISP_E_ARRAYISLOCKED = hr(0x8002000D);
// The 0x8003 values carry FACILITY_STORAGE. Many low codes match Win32 error numbers, yet the
// facility keeps them distinct: STG_E_ACCESSDENIED is 0x80030005 and does not compare equal to
// E_ACCESSDENIED, 0x80070005.
constexpr HRESULT STG_E_INVALIDFUNCTION = hr(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = hr(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = hr(0x80030003);
constexpr HRESULT STG_E_ACCESSDENIED = hr(0x80030005);
constexpr HRESULT STG_E_INVALIDHANDLE = hr(0x80030006);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = hr(0x80030008);
constexpr HRESULT STG_E_INVALIDPOINTER = hr(0x80030009);
constexpr HRESULT STG_E_WRITEFAULT = hr(0x8003001D);
constexpr HRESULT STG_E_READFAULT = hr(0x8003001E);
constexpr HRESULT STG_E_SHAREVIOLATION = hr(0x80030020);
constexpr HRESULT STG_E_LOCKVIOLATION = hr(0x80030021);
constexpr HRESULT STG_E_FILEALREADYEXISTS = hr(0x80030050);
constexpr HRESULT STG_E_INVALIDPARAMETER = hr(0x80030057);
// HRESULT_CODE gives 0x70 = 112, the Win32 number for a full disk.
constexpr HRESULT STG_E_MEDIUMFULL = hr(0x80030070);
constexpr HRESULT STG_E_INVALIDHEADER = hr(0x800300FB);
constexpr HRESULT STG_E_INVALIDNAME = hr(0x800300FC);
constexpr HRESULT STG_E_UNKNOWN = hr(0x800300FD);
constexpr HRESULT STG_E_INVALIDFLAG = hr(0x800300FF);
constexpr HRESULT STG_E_REVERTED = hr(0x80030102);
constexpr HRESULT STG_E_CANTSAVE = hr(0x80030103);
constexpr HRESULT STG_E_OLDFORMAT = hr(0x80030104);
constexpr HRESULT STG_E_OLDDLL = hr(0x80030105);
constexpr HRESULT STG_E_DOCFILECORRUPT = hr(0x80030109);
constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = hr(0x80030107);
