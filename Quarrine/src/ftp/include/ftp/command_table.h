// The command table of the control connection: verbs, their tokens and whether they need an argument.
#pragma once

#include <string_view>

namespace tessaly::ftp {

enum Token {
    TOK_AUTH,
    TOK_PBSZ,
    TOK_PROT,
    TOK_CCC,
    TOK_FEAT,
    TOK_USER,
    TOK_PASS,
    TOK_TYPE,
    TOK_PWD,
    TOK_CWD,
    TOK_CDUP,
    TOK_PORT,
    TOK_PASV,
    TOK_LIST,
    TOK_DIR,
    TOK_RETR,
    TOK_STOR,
    TOK_SIZE,
    TOK_DELE,
    TOK_RMD,
    TOK_MKD,
    TOK_RNFR,
    TOK_RNTO,
    TOK_ABOR,
    TOK_SYST,
    TOK_NOOP,
    TOK_BYE,
    TOK_QUIT,
    TOK_XPWD,
    TOK_END
};

struct CommandEntry {
    Token token;
    const char* verb;
    bool argumentRequired;
};

// The entry of an upper-case verb; the end entry (TOK_END, empty verb) when it is unknown.
const CommandEntry& FindCommand(std::string_view verb);

// Tokens up to this one are allowed before log-in.
inline constexpr int kLastTokenBeforeLogin = TOK_PASS;

} // namespace tessaly::ftp
