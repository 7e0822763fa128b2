// CProxy_ICopierEvents<T>: a copier driver's connection point for _IVarnoXBCopierEvents, with sinks kept in
// the document and the global interface table, so that any thread may fire. Its ten firers, and the turning
// of an engine event (an event id and its arguments as VARIANTs) into one of them.
#pragma once

#include "XBSDKLib.h"
#include "com/comvariant.h"
#include "framework/connection_point.h"

namespace QVR {

template <class T>
class CProxy_ICopierEvents : public IXBConnectionPointImpl<T, &DIID__IVarnoXBCopierEvents> {
public:
    // Names as VT_BSTR (a copy; null stays null), numbers and opcodes as VT_I4, the error as a copy; an
    // argument that cannot be copied goes as VT_ERROR with the failure.
    HRESULT Fire_OnNewProfile(BSTR name, LONG cookie) {
        return this->FireEvent(1, {Text(name), Number(cookie)});
    }
    HRESULT Fire_OnUpdateProfile(BSTR name, LONG cookie) {
        return this->FireEvent(2, {Text(name), Number(cookie)});
    }
    HRESULT Fire_OnDeleteProfile(BSTR name, LONG cookie) {
        return this->FireEvent(3, {Text(name), Number(cookie)});
    }
    HRESULT Fire_OnGetProfilesFromStorageComplete(LONG cookie) {
        return this->FireEvent(4, {Number(cookie)});
    }
    HRESULT Fire_OnGetProfilesFromStorageProgress(LONG index, LONG total, LONG cookie) {
        return this->FireEvent(5, {Number(index), Number(total), Number(cookie)});
    }
    HRESULT Fire_OnSaveProfile(BSTR name, QvrProfileOpcode opcode, LONG cookie) {
        return this->FireEvent(6, {Text(name), Number(opcode), Number(cookie)});
    }
    HRESULT Fire_OnSaveProfilesToStorageProgress(BSTR name, LONG index, LONG total, LONG cookie) {
        return this->FireEvent(7, {Text(name), Number(index), Number(total), Number(cookie)});
    }
    HRESULT Fire_OnGetProfilesFromStorageError(BSTR name, const VARIANT& error) {
        return this->FireEvent(8, {Text(name), Copy(error)});
    }
    HRESULT Fire_OnSaveProfilesToStorageError(BSTR name, const VARIANT& error) {
        return this->FireEvent(9, {Text(name), Copy(error)});
    }
    HRESULT Fire_OnSaveProfilesToStorageComplete(LONG cookie) {
        return this->FireEvent(10, {Number(cookie)});
    }

    // The event of id with its count arguments taken by position: the profile name (a string) first where
    // the event has one, then its numbers, read as the engine fills them; a position beyond count reads as 0
    // (an empty error). The cookie only when count is the event's full number of arguments, else 0. Nothing
    // is fired for another id, and while cancelled. The firer's answer; 0 for id 10 and every id that fires
    // nothing.
    HRESULT FireByEventId(LONG id, VARIANT* args, LONG count, bool cancelled) {
        if (cancelled || id < 1 || id > 10)
            return 0;
        const auto given = [&](LONG position) {
            return args && position < count;
        };
        const auto number = [&](LONG position) {
            return given(position) ? args[position].lVal : 0;
        };
        const auto cookie = [&](LONG full) {
            return count == full ? number(full - 1) : 0;
        };
        const CComVariant none;
        const VARIANT& error = given(1) ? static_cast<const VARIANT&>(args[1]) : none;
        CComBSTR name;
        if (id != 4 && id != 5 && id != 10 && given(0)) {
            name.Attach(args[0].bstrVal ? SysAllocStringLen(args[0].bstrVal, SysStringLen(args[0].bstrVal))
                                        : nullptr);
            if (args[0].bstrVal && !name)
                return E_OUTOFMEMORY;
        }
        switch (id) {
        case 1:
            return Fire_OnNewProfile(name, cookie(2));
        case 2:
            return Fire_OnUpdateProfile(name, cookie(2));
        case 3:
            return Fire_OnDeleteProfile(name, cookie(2));
        case 4:
            return Fire_OnGetProfilesFromStorageComplete(cookie(1));
        case 5:
            return Fire_OnGetProfilesFromStorageProgress(number(0), number(1), cookie(3));
        case 6:
            return Fire_OnSaveProfile(name, static_cast<QvrProfileOpcode>(number(1)), cookie(3));
        case 7:
            return Fire_OnSaveProfilesToStorageProgress(name, number(1), number(2), cookie(4));
        case 8:
            return Fire_OnGetProfilesFromStorageError(name, error);
        case 9:
            return Fire_OnSaveProfilesToStorageError(name, error);
        default:
            Fire_OnSaveProfilesToStorageComplete(cookie(1));
            return 0;
        }
    }

protected:
    ~CProxy_ICopierEvents() = default;

private:
    static CComVariant Number(LONG value) { return CComVariant(static_cast<int>(value)); }
    static CComVariant Text(BSTR text) {
        CComVariant value;
        value.vt = VT_BSTR;
        value.bstrVal = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        if (text && !value.bstrVal)
            return Failed(E_OUTOFMEMORY);
        return value;
    }
    static CComVariant Copy(const VARIANT& error) {
        CComVariant value;
        const HRESULT hr = VariantCopy(&value, &error);
        return FAILED(hr) ? Failed(hr) : value;
    }
    static CComVariant Failed(HRESULT hr) {
        CComVariant value;
        value.vt = VT_ERROR;
        value.scode = hr;
        return value;
    }
};

} // namespace QVR
