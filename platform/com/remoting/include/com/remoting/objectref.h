// Interface pointers on the wire: a reference to an object exported by a process, and the table that turns
// pointers into references and back.
#pragma once

#include <string>

#include "com/unknown.h"

namespace tessaly::com::remoting {

// The exporting connection's unique bus name, the object's path there and the interface it stands for.
struct ObjectRef {
    std::string bus;
    std::string path;
    IID iid{};
};

class ObjectTable {
public:
    // A reference through which other processes reach riid of object.
    virtual HRESULT exportObject(IUnknown* object, REFIID riid, ObjectRef& ref) = 0;
    // riid of the object ref names: the object itself when this process exports it, else a proxy.
    virtual HRESULT importObject(const ObjectRef& ref, REFIID riid, void** ppv) = 0;

protected:
    ~ObjectTable() = default;
};

} // namespace tessaly::com::remoting
