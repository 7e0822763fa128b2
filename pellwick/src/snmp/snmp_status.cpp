/*
 * Turns a session's result code into an HRESULT in three steps: zero is success, a fixed table
 * covers the agent's, session's and library's codes, and the system's message texts decide about
 * the rest. A code unknown to both gets the value that 101 has in the table.
 */
#include "snmp/snmp_status.h"

#include <array>
#include <utility>

#include "net/snmp.h"
#include "os/message_table.h"

namespace pellwick {
namespace {

constexpr HRESULT kGeneric = hr(0x82150717);

constexpr std::array<std::pair<int, HRESULT>, 10> kCodes{{
    {SNMP_ERROR_TOOBIG, hr(0x8215070F)},
    {SNMP_ERROR_NOSUCHNAME, hr(0x82150710)},
    {SNMP_ERROR_BADVALUE, hr(0x82150711)},
    {SNMP_ERROR_READONLY, hr(0x82150712)},
    {SNMP_ERROR_GENERR, hr(0x82150713)},
    {60, hr(0x82150715)},
    {101, kGeneric},
    {SNMP_LIB_BAD_COMMUNITY, hr(0x82150718)},
    {SNMP_LIB_NO_DATA, hr(0x82150719)},
    {SNMP_LIB_NO_NETWORK, hr(0x8215021A)},
}};

} // namespace

HRESULT SnmpStatusToHResult(int status) {
    if (status == 0)
        return S_OK;
    for (const auto& [code, result] : kCodes)
        if (code == status)
            return result;
    const bool known =
        tessaly::os::findSystemMessage(tessaly::os::SystemMessages::System, static_cast<DWORD>(status))
            .has_value();
    return known ? static_cast<HRESULT>(status) : kGeneric;
}

} // namespace pellwick
