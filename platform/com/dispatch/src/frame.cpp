/*
 * Starts each frame value as VT_EMPTY and frees whatever is left at the end.
 */
#include "com/dispatch_frame.h"

namespace tessaly::dispatch {

Frame::Frame(std::span<const ParamInfo> params) : params_(params), values_(params.size()) {
    for (auto& v : values_)
        VariantInit(&v);
}

Frame::~Frame() {
    for (auto& v : values_)
        VariantClear(&v);
}

} // namespace tessaly::dispatch
