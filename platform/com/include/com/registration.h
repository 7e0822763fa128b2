// Registration of classes in the class database: a declarative table per class, written by
// DllRegisterServer and /RegServer, removed by DllUnregisterServer and /UnregServer.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "com/guid.h"
#include "com/hresult.h"
#include "com/types.h"

namespace tessaly::com {

enum class ThreadingModel { Main, Apartment, Free, Both, Neutral };

// A value under the class's key CLSID\{clsid}; subkey may be empty. text for strings, number for REG_DWORD.
struct ClassValue {
    const char16_t* subkey;
    const char16_t* name; // null: the default value
    DWORD type;           // REG_SZ, REG_EXPAND_SZ or REG_DWORD
    const char16_t* text;
    DWORD number;
};

struct ClassRegistration {
    const char16_t* progId = nullptr;                   // versioned, "Maker.Class.1"
    const char16_t* versionIndependentProgId = nullptr; // "Maker.Class"
    const char16_t* description = nullptr;
    ThreadingModel threadingModel = ThreadingModel::Apartment;
    std::span<const CATID> implementedCategories{};
    std::span<const ClassValue> values{};
    const GUID* appId = nullptr;
    const GUID* typeLib = nullptr;
};

enum class ServerKind { InProcess, Local };

// Writes (or with install false removes) the class's keys: CLSID\{clsid} with InprocServer32 or
// LocalServer32 naming serverPath, its ProgIDs with CLSID and CurVer, and its categories. For an executable
// also the session bus's service file of the class ($XDG_DATA_HOME/dbus-1/services), which starts
// "serverPath /Embedding" when the class's bus name is first asked for.
HRESULT registerClass(REFCLSID clsid, const ClassRegistration& table, ServerKind kind,
                      std::u16string_view serverPath, bool install);

// The well-known bus name of a class served by an executable: "org.tessaly.Class.c" and the CLSID's 32 hex
// digits in lower case.
std::string busNameOfClass(REFCLSID clsid);

// The absolute path of the library or executable that holds address.
std::u16string modulePathOf(const void* address);

} // namespace tessaly::com

// The class's registration table, run by its module's (un)registration.
#define DECLARE_REGISTRY_TABLE(...)                                                                          \
    static const ::tessaly::com::ClassRegistration* GetRegistration() {                                      \
        static const ::tessaly::com::ClassRegistration table{__VA_ARGS__};                                   \
        return &table;                                                                                       \
    }

// A class that writes nothing into the class database.
#define DECLARE_NO_REGISTRY()                                                                                \
    static const ::tessaly::com::ClassRegistration* GetRegistration() {                                      \
        return nullptr;                                                                                      \
    }
