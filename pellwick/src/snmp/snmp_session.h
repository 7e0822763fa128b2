// CSnmpSession: one copier's SNMP agent, asked for single values and for the entries of one table column,
// one GetRequest at a time, each answer turned into text. Sessions of all processes of one data root take
// turns: a session holds a named mutex from Startup to Close.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "com/types.h"
#include "os/error.h"
#include "os/named_mutex.h"

namespace pellwick {

// Result codes of the session beside the agent's error-status values (1 to 5) and the library's codes.
constexpr int kSnmpNoError = 0;
constexpr int kSnmpGenErr = 5;    // also: the library did not start
constexpr int kSnmpTimedOut = 60; // no reply within the time-out
constexpr int kSnmpNoReply = 101; // request not built, reply unusable, or the wait ended without a reply

class CSnmpSession {
public:
    CSnmpSession();
    virtual ~CSnmpSession();
    CSnmpSession(const CSnmpSession&) = delete;
    CSnmpSession& operator=(const CSnmpSession&) = delete;

    // Takes the session mutex (waiting as long as another session holds it), starts the library and opens
    // the session to port 161 of the dotted address with the configured time-out and read community.
    // 0 when open; 0x8215020A, and nothing sent, for a time-out below 1000 ms.
    int Startup(const std::string& address);
    // Releases everything Startup took; safe on a session that never opened.
    void Close();

    // One GetRequest; on 0 the text holds the value.
    int Get(std::span<const std::uint32_t> oid, std::string& text);
    // Requests entries 1, 2, ... up to highest of the column until one equals the wanted text (byte for
    // byte); 0 when the search ended without an error, found or not. index receives the entry, -1 for none.
    int FindInTable(std::span<const std::uint32_t> column, unsigned highest, std::string_view wanted,
                    bool& found, int* index = nullptr);

    // Ends every current and later wait at once; any thread may call it.
    void Stop();

    DWORD TimeOut() const { return timeout_; }

private:
    class Replies;
    int Open(const std::string& address);
    int Request(std::span<const std::uint32_t> oid, std::string& text);
    int ReceiveResponse(std::uint32_t requestId, std::string& text);

    std::uint16_t session_ = 0;
    DWORD timeout_ = 5000;
    std::shared_ptr<Replies> replies_;
    std::optional<tessaly::os::NamedMutex> mutex_;
    bool held_ = false;
    bool started_ = false;
};

} // namespace pellwick
