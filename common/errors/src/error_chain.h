// The pieces the report's and the exception's entries share.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "com/errorinfo.h"
#include "xml/document.h"

namespace QVR::detail {

// A report writes "0x8215040b" and the registered interface name; the exception writes "8215040b" and the
// IID in registry form, and stops an earlier entry at the first getter that fails.
enum class EntryForm { Report, Raise };

std::string hexCode(HRESULT hr, EntryForm form);
// The chain to extend: the earlier error information's document when its description parses, else a new
// ErrorInfos root with an entry converted from it; a new, empty chain when there is none or take is false.
// The thread's error information is taken away in every case.
tessaly::xml::Document takeChain(bool take, HRESULT hr, EntryForm form);
// Appends one ErrorInfo to the root with the children that have a value, in the order given.
void appendEntry(const tessaly::xml::Document& document,
                 std::initializer_list<std::pair<std::string_view, std::optional<std::string>>> children);
// An entry converted from earlier error information; a failing XML operation keeps what was written so far.
void appendEarlierEntry(IErrorInfo* earlier, const tessaly::xml::Document& document, HRESULT hr,
                        EntryForm form);
// Makes a new error object with the document as description the thread's error information.
void publishChain(const tessaly::xml::Document& document, REFIID iid, std::string_view source,
                  DWORD helpContext, std::string_view helpFile);

} // namespace QVR::detail
