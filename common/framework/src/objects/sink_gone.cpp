/*
 * Tells from a call's HRESULT whether the sink behind it can no longer be reached, because the
 * object was disconnected or its server died, is unavailable or never ran the call.
 */
#include "framework/connection_point.h"

namespace QVR {
namespace {

constexpr HRESULT serverDied = hr(0x80010007);
constexpr HRESULT serverDiedNoExecution = hr(0x80010012);
constexpr HRESULT serverUnavailable = HRESULT_FROM_WIN32(1722);
constexpr HRESULT callFailedNoExecution = HRESULT_FROM_WIN32(1727);

} // namespace

bool IsSinkGone(HRESULT result) noexcept {
    return result == RPC_E_DISCONNECTED || result == CO_E_OBJNOTCONNECTED || result == serverDied ||
           result == serverDiedNoExecution || result == serverUnavailable || result == callFailedNoExecution;
}

} // namespace QVR
