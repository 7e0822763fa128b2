// Failures of DOM operations, thrown by the engine; the COM face turns them into HRESULTs.
#pragma once

#include <stdexcept>
#include <string>

namespace tessaly::xml {

enum class Errc {
    InvalidArgument,   // a null node, an invalid name or text that cannot be written as XML
    HierarchyRequest,  // the node may not be inserted there
    NotChild,          // the reference node is not a child of this node
    WrongNodeType,     // the operation does not apply to this kind of node
    InvalidExpression, // a selection expression that does not parse or does not evaluate
    NotNodeSet,        // a selection expression whose result is not a set of nodes
    TransformFailed,   // a stylesheet that does not compile or a transformation that fails
    Io,                // a file that cannot be read or written
};

class Error : public std::runtime_error {
public:
    Error(Errc code, const std::string& reason) : std::runtime_error(reason), code_(code) {}
    Errc code() const noexcept { return code_; }

private:
    Errc code_;
};

} // namespace tessaly::xml
