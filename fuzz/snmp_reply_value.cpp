// Fuzz target: the octet string a copier's agent answers a GetRequest of discovery or a validator with, as
// the session turns it into text. The first byte's lowest bit says whether the value was asked for as a MAC
// address; the rest are the octets. A MAC address comes back as a hex pair per octet (a closing zero byte
// dropped unless there are six), a value without zero bytes or byte order mark as its octets.
#include <algorithm>
#include <string>
#include <vector>

#include "snmp/value_text.h"
#include "support/target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool macAddress = (data[0] & 1) != 0;
    const std::vector<std::uint8_t> octets(data + 1, data + size);
    SnmpVarBindList list;
    list.bindings.push_back(SnmpVarBind{{{1, 3, 6, 1, 2, 1, 1, 1, 0}}, {SNMP_TYPE_OCTET_STRING, octets}});
    const std::string text = pellwick::FormatValue(list, macAddress);

    std::size_t kept = octets.size();
    if (kept > 0 && octets.back() == 0 && !(macAddress && kept == 6))
        --kept;
    if (macAddress) {
        FUZZ_CHECK(text.size() == (kept == 0 ? 0 : 3 * kept - 1), "a MAC address of another length");
        return 0;
    }
    const auto end = octets.begin() + static_cast<std::ptrdiff_t>(kept);
    const bool byteOrderMark =
        kept >= 2 && ((octets[0] == 0xFF && octets[1] == 0xFE) || (octets[0] == 0xFE && octets[1] == 0xFF));
    if (!byteOrderMark && std::find(octets.begin(), end, 0) == end)
        FUZZ_CHECK(text == std::string(octets.begin(), end), "a value without zero bytes changed");
    return 0;
}
