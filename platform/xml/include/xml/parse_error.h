// What went wrong in the last load of a document.
#pragma once

#include <cstdint>
#include <string>

namespace tessaly::xml {

struct ParseError {
    // 0 after a successful load; otherwise an HRESULT-style failure code: 0xC00CE000 plus the parser's error
    // number (0xC00CEFFF when that number does not fit).
    std::int32_t errorCode = 0;
    std::string reason;  // what the parser says, one line
    std::string srcText; // the source line where the error was found
    std::string url;     // the file the document came from, empty for text and streams
    long line = 0;       // 1-based, 0 when unknown
    long linePos = 0;    // 1-based column in the line, 0 when unknown
    long filePos = 0;    // byte offset into the source, 0 when unknown

    bool failed() const noexcept { return errorCode != 0; }
};

} // namespace tessaly::xml
