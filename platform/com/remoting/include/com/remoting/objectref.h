// Interface pointers on the wire: a reference to an object exported by a process, and the table that turns
// pointers into references and back.
#pragma once

#include <memory>
#include <string>

#include "com/unknown.h"

namespace tessaly::com::remoting {

// The exporting connection's unique bus name, the object's path there and the interface it stands for.
// A reference within the process may keep what it stands for alive as long as its encoded value lives.
struct ObjectRef {
    std::string bus;
    std::string path;
    IID iid{};
    std::shared_ptr<void> keep{};
};

class ObjectTable {
public:
    // A reference through which peer (a unique bus name) reaches riid of object; it carries one strong
    // count that peer's proxy takes over.
    virtual HRESULT exportObject(IUnknown* object, REFIID riid, const std::string& peer, ObjectRef& ref) = 0;
    // riid of the object ref names: the object itself when this process exports it, else a proxy.
    virtual HRESULT importObject(const ObjectRef& ref, REFIID riid, void** ppv) = 0;

protected:
    ~ObjectTable() = default;
};

} // namespace tessaly::com::remoting
