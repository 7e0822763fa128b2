/*
 * Maps a command verb to its token and to whether it needs an argument, by a linear scan of a
 * constant table closed by a TOK_END entry.
 */
#include "ftp/command_table.h"

namespace tessaly::ftp {
namespace {

constexpr CommandEntry kCommands[] = {
    {TOK_AUTH, "AUTH", false}, {TOK_PBSZ, "PBSZ", true},  {TOK_PROT, "PROT", true},
    {TOK_CCC, "CCC", false},   {TOK_FEAT, "FEAT", false}, {TOK_USER, "USER", true},
    {TOK_PASS, "PASS", false}, {TOK_TYPE, "TYPE", true},  {TOK_PWD, "PWD", false},
    {TOK_CWD, "CWD", true},    {TOK_CDUP, "CDUP", false}, {TOK_PORT, "PORT", true},
    {TOK_PASV, "PASV", false}, {TOK_LIST, "LIST", false}, {TOK_DIR, "DIR", false},
    {TOK_RETR, "RETR", true},  {TOK_STOR, "STOR", true},  {TOK_SIZE, "SIZE", true},
    {TOK_DELE, "DELE", true},  {TOK_RMD, "RMD", true},    {TOK_MKD, "MKD", true},
    {TOK_RNFR, "RNFR", true},  {TOK_RNTO, "RNTO", true},  {TOK_ABOR, "ABOR", false},
    {TOK_SYST, "SYST", false}, {TOK_NOOP, "NOOP", false}, {TOK_BYE, "BYE", false},
    {TOK_QUIT, "QUIT", false}, {TOK_XPWD, "XPWD", false}, {TOK_END, "", false},
};

} // namespace

// The match is exact, so the verb must come in upper case. The TOK_END entry matches everything:
// an unknown verb gets that entry, and a row placed after it would not be found.
const CommandEntry& FindCommand(std::string_view verb) {
    for (const auto& c : kCommands)
        if (c.token == TOK_END || verb == c.verb)
            return c;
    return kCommands[TOK_END];
}

} // namespace tessaly::ftp
