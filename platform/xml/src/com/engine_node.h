// How the DOM's own COM objects hand their engine node to each other.
#pragma once

#include <utility>

#include "boundary.h"
#include "com/unknown.h"
#include "xml/com_node.h"
#include "xml/node.h"

struct IEngineNode : IUnknown {
    virtual const tessaly::xml::Node& engineNode() const noexcept = 0;

protected:
    ~IEngineNode() = default;
};
TESSALY_DECLARE_IID(IEngineNode, 0x6D3C1A52, 0x4F0B, 0x4C8E, 0x9B, 0x17, 0x2E, 0x61, 0x0A, 0xC4, 0x55, 0x3D);

namespace tessaly::xml::com {

template <class I>
HRESULT putNode(Node n, I** out) {
    return wrapNode(std::move(n), __uuidof(I), reinterpret_cast<void**>(out));
}

// *out becomes the DOM object of the node that find answers; S_FALSE and null for none.
template <class I, class Find>
HRESULT nodeOut(I** out, Find&& find) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    return guarded([&] { return putNode(find(), out); });
}

// Runs change; *out, when the caller asks for it, becomes the DOM object of the node change answers.
template <class I, class Change>
HRESULT changedNodeOut(I** out, Change&& change) noexcept {
    if (out) {
        *out = nullptr;
    }
    return guarded([&] {
        Node changed = change();
        return out ? putNode(std::move(changed), out) : S_OK;
    });
}

} // namespace tessaly::xml::com
