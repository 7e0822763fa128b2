// What the copier drivers ask about a copier's address: its name through the system resolver, whether a
// DNS server the caller names answers for a host name that maps to the address, and (icmp_ping.h) whether
// it answers an echo.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <netinet/in.h>

namespace QVR {

// The host name of a dotted IPv4 address; empty when it has none or the text is no such address. Reverse
// look-ups of all processes of the data root run one after the other, under the named mutex
// "ForGetHostByAddrOnXP"; OsError when that mutex cannot be had.
std::string ReverseLookup(const std::string& address);

// True when the DNS server (a dotted address or a name) answers for the host name over TCP port 53 and the
// system resolver maps the name to expectedAddress. False, and nothing sent, for an empty server or host
// name, a server that cannot be resolved or a host name that is itself a dotted address. answer: the
// server's answer text.
bool ResolveHostByDnsServer(const std::string& expectedAddress, const std::string& dnsServer,
                            const std::string& hostName, std::string& answer);

// The DNS server's answer text for the host name's address record (ParseDnsReply), over TCP, within the
// time-out casperon.config's protocols/winsock/timeout gives (the whole exchange). None when the server
// cannot be reached, the exchange fails (the socket error goes to the event log under
// "XBSDK.CprMfpif.1"), the server answers nothing, or its reply breaks a rule (reported as 0x8215202F).
std::optional<std::string> ResolveHostName(const std::string& hostName, const sockaddr_in& server);
std::optional<std::string> ResolveHostName(const std::string& hostName, const sockaddr_in& server,
                                           std::chrono::milliseconds timeout);

} // namespace QVR
