/*
 * Translates profile types and opcodes between the keywords stored in the document and their enum
 * values. Both directions of a translation use the same constant table, so a new keyword needs one
 * new pair to be both read and written.
 */
#include "profile/profile_keywords.h"

#include "property_element/keyword_tables.h"

namespace ulvenic {
namespace {

constexpr Keyword typePairs[] = {{"UNKNOWN", qvrProfileType_Unknown},
                                 {"DESKTOP", qvrProfileType_Desktop},
                                 {"EMAIL", qvrProfileType_Email},
                                 {"FTP", qvrProfileType_Ftp}};

constexpr Keyword opcodePairs[] = {{"NOOP", qvrProfileOpcode_Noop},
                                   {"ADD", qvrProfileOpcode_Add},
                                   {"UPDATE", qvrProfileOpcode_Upd},
                                   {"DELETE", qvrProfileOpcode_Del}};

const KeywordTable ProfileTypeKeywords{typePairs, qvrProfileType_Unknown};
// The second argument is the value for text outside the pairs: an empty opcode, for example, reads
// as qvrProfileOpcode_Noop.
const KeywordTable OpcodeKeywords{opcodePairs, qvrProfileOpcode_Noop};

} // namespace

QvrProfileType ProfileTypeFromKeyword(std::string_view text) {
    return static_cast<QvrProfileType>(ProfileTypeKeywords.Number(text));
}

std::string_view ProfileTypeKeyword(QvrProfileType type) {
    return ProfileTypeKeywords.Text(type);
}

QvrProfileOpcode OpcodeFromKeyword(std::string_view text) {
    return static_cast<QvrProfileOpcode>(OpcodeKeywords.Number(text));
}

std::string_view OpcodeKeyword(QvrProfileOpcode opcode) {
    return OpcodeKeywords.Text(opcode);
}

} // namespace ulvenic
