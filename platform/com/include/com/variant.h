// VARIANT: the self-describing value of automation, and the routines that copy, convert and compare it.
#pragma once

#include "com/bstr.h"
#include "com/hresult.h"
#include "com/types.h"

// Defines a 16-byte tagged value and declares the functions that own, copy, convert and compare
// it. The tag vt says which union member is live; VT_ARRAY or VT_BYREF can be added to an element
// type when the payload is an array or a pointer to storage elsewhere. A value starts with
// VariantInit, is filled through the V_ macros or a conversion, and ends with VariantClear.
// Interfaces and arrays appear only as pointers, so forward declarations are enough.
struct IUnknown;
struct IDispatch;
struct SAFEARRAY;

using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
// Days since 1899-12-30, the fraction being the time of day.
using DATE = double;

// All bits are set, so bitwise NOT turns true into false and back. A C++ true stored as 1 does not
// compare equal to it.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A 96-bit unsigned integer scaled by a power of ten (0..28) with a sign.
struct DECIMAL {
    // Lies over vt when the DECIMAL sits inside a VARIANT, so it is no part of the number.
    USHORT wReserved;
    BYTE scale;
    BYTE sign; // DECIMAL_NEG or 0
    ULONG Hi32;
    // The low 64 bits of the integer, with Hi32 above them: 1.5 can be stored as Lo64 15 with
    // scale 1, and -1.5 then differs only in sign.
    ULONGLONG Lo64;
};
constexpr BYTE DECIMAL_NEG = 0x80;

// Currency: a 64-bit integer scaled by 10000.
union CY {
    // 12.34 is held as 123400, and the smallest step is 0.0001.
    LONGLONG int64;
};

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    // Combined with an element type: VT_ARRAY | VT_I4 is 0x2003, and masking that with VT_TYPEMASK
    // gives back 3.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    union {
        struct {
            VARTYPE vt;
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                LONGLONG llVal;
                LONG lVal;
                BYTE bVal;
                SHORT iVal;
                FLOAT fltVal;
                DOUBLE dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                IUnknown* punkVal;
                IDispatch* pdispVal;
                SAFEARRAY* parray;
                CHAR cVal;
                USHORT uiVal;
                ULONG ulVal;
                ULONGLONG ullVal;
                INT intVal;
                UINT uintVal;
                BYTE* pbVal;
                SHORT* piVal;
                LONG* plVal;
                LONGLONG* pllVal;
                FLOAT* pfltVal;
                DOUBLE* pdblVal;
                VARIANT_BOOL* pboolVal;
                SCODE* pscode;
                CY* pcyVal;
                DATE* pdate;
                BSTR* pbstrVal;
                IUnknown** ppunkVal;
                IDispatch** ppdispVal;
                SAFEARRAY** pparray;
                VARIANT* pvarVal;
                void* byref;
                CHAR* pcVal;
                USHORT* puiVal;
                ULONG* pulVal;
                ULONGLONG* pullVal;
                INT* pintVal;
                UINT* puintVal;
                DECIMAL* pdecVal;
            };
        };
        // Shares its bytes with the struct above, so storing a DECIMAL overwrites vt through
        // wReserved. Assign decVal first and set vt to VT_DECIMAL afterwards.
        DECIMAL decVal;
    };
};
using VARIANTARG = VARIANT;

#define V_VT(v) ((v)->vt)
// Yields the flag bit itself, 0x4000 or 0, so test for non-zero and do not compare with TRUE.
#define V_ISBYREF(v) (V_VT(v) & VT_BYREF)
#define V_ISARRAY(v) (V_VT(v) & VT_ARRAY)
#define V_I1(v) ((v)->cVal)
#define V_UI1(v) ((v)->bVal)
#define V_I2(v) ((v)->iVal)
#define V_UI2(v) ((v)->uiVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_UI8(v) ((v)->ullVal)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_CY(v) ((v)->cyVal)
#define V_DATE(v) ((v)->date)
#define V_BSTR(v) ((v)->bstrVal)
#define V_BSTRREF(v) ((v)->pbstrVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_ERROR(v) ((v)->scode)
#define V_BOOL(v) ((v)->boolVal)
#define V_ARRAY(v) ((v)->parray)
#define V_DECIMAL(v) ((v)->decVal)
#define V_VARIANTREF(v) ((v)->pvarVal)
#define V_BYREF(v) ((v)->byref)

// Flags of VariantChangeType(Ex).
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// Results of VarCmp and VarBstrCmp.
constexpr HRESULT VARCMP_LT = 0;
// The VARCMP_ results are all success codes: VARCMP_LT has the value of S_OK and this one that of
// S_FALSE. SUCCEEDED therefore says nothing about equality; compare with the constants.
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;

// Flags of VarBstrCmp and VarCmp.
constexpr ULONG NORM_IGNORECASE = 0x00000001;

// Meant for raw memory: on a live value it would lose the string, array or reference held without
// freeing it.
void VariantInit(VARIANTARG* v);
// Frees what the value owns and leaves it VT_EMPTY. Under VT_BYREF the storage pointed to belongs
// to someone else and stays untouched.
HRESULT VariantClear(VARIANTARG* v);
// dest is cleared before it is overwritten, so it must already be initialised.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Copies src with one level of VT_BYREF removed.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src);
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt);

HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID lcid, ULONG flags);
// Compares in the collation order of the locale: letters first by their base, then lower case before upper.
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags);

// The conversions the system calls by name.
HRESULT VarBstrFromBool(VARIANT_BOOL value, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBoolFromStr(const OLECHAR* text, LCID lcid, ULONG flags, VARIANT_BOOL* out);
HRESULT VarDateFromStr(const OLECHAR* text, LCID lcid, ULONG flags, DATE* out);
HRESULT VarBstrFromDate(DATE value, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarDecFromR8(double value, DECIMAL* out);
HRESULT VarR8FromDec(const DECIMAL* value, double* out);
HRESULT VarDecFromStr(const OLECHAR* text, LCID lcid, ULONG flags, DECIMAL* out);
HRESULT VarBstrFromDec(const DECIMAL* value, LCID lcid, ULONG flags, BSTR* out);
// The order comes back in the HRESULT as one of the VARCMP_ values, not through an out parameter.
HRESULT VarDecCmp(const DECIMAL* left, const DECIMAL* right);
