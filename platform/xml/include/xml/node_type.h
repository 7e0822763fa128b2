// Kinds of DOM nodes, numbered as the DOM numbers them.
#pragma once

namespace tessaly::xml {

enum class NodeType : int {
    Element = 1,
    Attribute = 2,
    Text = 3,
    CDataSection = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

} // namespace tessaly::xml
