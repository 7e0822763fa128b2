/*
 * Checks without a network how SNMP values are printed, how OIDs are ordered, how a received PDU
 * becomes a reply and which packets discovery takes for an answer. The inputs are built in memory:
 * octets() wraps bytes for printed(), a PDU is filled by hand, and asResponse() turns an encoded
 * request into the reply that isResponseTo has to accept.
 */
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "ber.h"
#include "net/snmp.h"
#include "pdu.h"

namespace {

SnmpVarBindList octets(std::vector<std::uint8_t> bytes) {
    return SnmpVarBindList{
        {SnmpVarBind{SnmpOID{{1, 3, 6}}, SnmpValue{SNMP_TYPE_OCTET_STRING, std::move(bytes)}}}};
}

std::string printed(const SnmpVarBindList& list) {
    std::string text;
    EXPECT_EQ(SnmpSPrintVarBindValue(&list, text), 0);
    return text;
}

TEST(SnmpValues, OctetStringsAsText) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    // FE FF and FF FE are the UTF-16 byte order marks for big and little endian. Without a mark
    // the place of the zero bytes tells the order: 'H', 0 is little endian and 0, 'H' big endian.
    // Bytes that make no text are printed in hexadecimal.
    const Case cases[] = {
        {{'A', 'B', 'C', 0}, "ABC"},
        {{0xFE, 0xFF, 0, 'H', 0, 'i'}, "Hi"},
        {{0xFF, 0xFE, 'H', 0, 'i', 0}, "Hi"},
        {{'H', 0, 'i', 0}, "Hi"},
        {{0, 'H', 0, 'i'}, "Hi"},
        {{0xC3, 0xA9, 't', 0xC3, 0xA9}, "\xC3\xA9t\xC3\xA9"},
        {{0x00, 0x1A, 0x2B}, "00 1A 2B"},
        {{0x01, 0x02}, "01 02"},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printed(octets(c.bytes)), c.text);
}

TEST(SnmpValues, NumbersAndNames) {
    SnmpValue integer{SNMP_TYPE_INTEGER, std::vector<std::uint8_t>(8)};
    const std::int64_t minusFive = -5;
    // An integer value is held as eight bytes in the machine's own order, hence the plain copy.
    std::memcpy(integer.bytes.data(), &minusFive, 8);
    EXPECT_EQ(printed(SnmpVarBindList{{SnmpVarBind{SnmpOID{{1}}, integer}}}), "-5");
    SnmpValue address{SNMP_TYPE_IPADDRESS, {192, 168, 1, 20}};
    EXPECT_EQ(printed(SnmpVarBindList{{SnmpVarBind{SnmpOID{{1}}, address}}}), "192.168.1.20");
    std::string text;
    EXPECT_NE(SnmpSPrintVarBindValue(nullptr, text), 0);
    const SnmpVarBindList empty;
    EXPECT_NE(SnmpSPrintVarBindValue(&empty, text), 0);
}

TEST(SnmpValues, OidOrder) {
    // The first differing number decides: 7 against 6 puts c after b although c is shorter. When
    // one OID is the beginning of the other, as a is of b, the shorter comes first.
    const SnmpOID a{{1, 3, 6, 1}}, b{{1, 3, 6, 1, 0}}, c{{1, 3, 7}};
    EXPECT_EQ(SnmpCmpOID(&a, &a), 0);
    EXPECT_LT(SnmpCmpOID(&a, &b), 0);
    EXPECT_GT(SnmpCmpOID(&c, &b), 0);
}

// An agent that answers a version 1 request with version 2 exceptions.
TEST(SnmpValues, Version2ExceptionsAreNoSuchName) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    pdu->errstat = SNMP_ERR_NOERROR;
    pdu->errindex = 0;
    const oid present[] = {1, 3, 6, 1, 2, 1, 1, 5, 0}, missing[] = {1, 3, 6, 1, 2, 1, 1, 99, 0};
    // The 9 counts the numbers of the OID, not bytes, and the 7 leaves out the terminating zero.
    snmp_pdu_add_variable(pdu, present, 9, ASN_OCTET_STR, "copier1", 7);
    snmp_pdu_add_variable(pdu, missing, 9, SNMP_NOSUCHOBJECT, nullptr, 0);
    const auto reply = tessaly::net::snmp::replyFrom(*pdu);
    snmp_free_pdu(pdu);
    EXPECT_EQ(reply.errorStatus, SNMP_ERROR_NOSUCHNAME);
    // The PDU itself reports no error. The exception in its second binding has to become the
    // error, with index 2 as indexes count from 1, and the value a null.
    EXPECT_EQ(reply.errorIndex, 2);
    ASSERT_EQ(reply.list.bindings.size(), 2u);
    EXPECT_EQ(reply.list.bindings[0].value.bytes.size(), 7u);
    EXPECT_EQ(reply.list.bindings[1].value.type, SNMP_TYPE_NULL);
}

} // namespace

namespace {

std::vector<std::uint8_t> asResponse(std::vector<std::uint8_t> packet) {
    // Request and response differ only in this tag. The first 0xA0 is the tag only while no length
    // or community byte before it has that value; a community of 200 bytes gives 0xC8.
    const auto pdu = std::find(packet.begin(), packet.end(), std::uint8_t{0xA0});
    *pdu = 0xA2;
    return packet;
}

TEST(SnmpDiscoveryMessages, OnlyTheAnswerToOurRequestCounts) {
    using tessaly::net::snmp::encodeGetRequest;
    using tessaly::net::snmp::isResponseTo;
    const std::vector<std::uint32_t> sysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
    const auto request = encodeGetRequest("morvix", 0x01020304, sysDescr);
    const auto reply = asResponse(request);
    EXPECT_TRUE(isResponseTo(reply.data(), reply.size(), "morvix", 0x01020304));
    EXPECT_FALSE(isResponseTo(request.data(), request.size(), "morvix", 0x01020304)); // not a response
    EXPECT_FALSE(isResponseTo(reply.data(), reply.size(), "morvix", 0x01020305));
    EXPECT_FALSE(isResponseTo(reply.data(), reply.size(), "other", 0x01020304));
    // Every shortened reply, from no bytes at all to one byte too few, has to be refused.
    for (std::size_t cut = 0; cut < reply.size(); ++cut)
        EXPECT_FALSE(isResponseTo(reply.data(), cut, "morvix", 0x01020304)) << cut;
    // 0x84 announces four length bytes, which claim 4294967295 bytes in a packet of seven.
    const std::vector<std::uint8_t> garbage{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
    EXPECT_FALSE(isResponseTo(garbage.data(), garbage.size(), "morvix", 1));

    // A long community needs the long length form; small and negative ids keep their value.
    const std::string longCommunity(200, 'c');
    // 127 fits in one byte, while 128 needs a leading zero byte (00 80), since 80 alone reads as
    // -128.
    for (std::int32_t id : {0, 1, 127, 128, 0x7FFFFFFF}) {
        const auto longReply = asResponse(encodeGetRequest(longCommunity, id, sysDescr));
        EXPECT_TRUE(isResponseTo(longReply.data(), longReply.size(), longCommunity, id)) << id;
    }
}

} // namespace
