// The message tables that the platform itself carries.
#include <algorithm>
#include <span>

#include "os/message_table.h"

namespace tessaly::os {
namespace {

// One row of a table. The rows are constant data and the texts are string literals, so views of
// them stay valid for the whole run of the program and callers need not copy or release anything.
struct Message {
    // Unsigned, so that values with the top bit set, such as 0x80004005, can stand in the braces
    // without a narrowing conversion. A signed result code converted to DWORD keeps its bits and
    // compares equal.
    DWORD id;
    // Returned exactly as written here, with the closing "\r\n" and with markers such as %1
    // unfilled. Code that shows a text on one line has to trim it, and code that has an argument
    // has to insert it.
    std::string_view text;
};

// Mixes small system error codes with full 32-bit result codes. The rows are not in ascending
// order throughout, since 0x80004021 stands before 0x8000000A, so a binary search would miss
// entries unless the table were sorted first. There are gaps too: 4 has no row and yields no text.
// Codes of the form 0x8007xxxx have no rows of their own, because findSystemMessage reduces them
// to their low 16 bits; a new system error therefore needs just its small number here.
constexpr Message systemTable[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {17, "The system cannot move the file to a different disk drive.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {33, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {193, "The file is not a valid module.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {1150, "The specified program requires a newer version of the system.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1812, "The specified image file did not contain a resource section.\r\n"},
    {1813, "The specified resource type cannot be found in the image file.\r\n"},
    {1814, "The specified resource name cannot be found in the image file.\r\n"},
    {1815, "The specified resource language ID cannot be found in the image file.\r\n"},
    {0x80004001, "Not implemented\r\n"},
    {0x80004002, "No such interface supported\r\n"},
    {0x80004003, "Invalid pointer\r\n"},
    {0x80004004, "Operation aborted\r\n"},
    {0x80004005, "Unspecified error\r\n"},
    {0x80004021, "The operation is not supported.\r\n"},
    {0x8000000A, "The data necessary to complete this operation is not yet available.\r\n"},
    {0x8000000B, "The operation attempted to access data outside the valid range\r\n"},
    {0x8000000E, "A method was called at an unexpected time.\r\n"},
    {0x8000FFFF, "Catastrophic failure\r\n"},
    {0x80010001, "Call was rejected by callee.\r\n"},
    {0x80010002, "Call was canceled by the message filter.\r\n"},
    {0x80010105, "The server threw an exception.\r\n"},
    {0x80010106, "Cannot change thread mode after it is set.\r\n"},
    {0x80010108, "The object invoked has disconnected from its clients.\r\n"},
    {0x8001010A, "The message filter indicated that the application is busy.\r\n"},
    {0x8001010E, "The application called an interface that was marshalled for a different thread.\r\n"},
    {0x8001011F, "This operation returned because the timeout period expired.\r\n"},
    {0x80020003, "Member not found.\r\n"},
    {0x80020004, "Parameter not found.\r\n"},
    {0x80020005, "Type mismatch.\r\n"},
    {0x80020006, "Unknown name.\r\n"},
    {0x80020008, "Bad variable type.\r\n"},
    {0x80020009, "Exception occurred.\r\n"},
    {0x8002000A, "Out of present range.\r\n"},
    {0x8002000B, "Invalid index.\r\n"},
    {0x8002000E, "Invalid number of parameters.\r\n"},
    {0x8002000F, "Parameter not optional.\r\n"},
    {0x80030001, "Unable to perform requested operation.\r\n"},
    {0x80030002, "%1 could not be found.\r\n"},
    {0x80030003, "The path %1 could not be found.\r\n"},
    {0x80030005, "Access Denied.\r\n"},
    {0x80030006, "Attempted an operation on an invalid object.\r\n"},
    {0x80030008, "There is insufficient memory available to complete operation.\r\n"},
    {0x80030009, "Invalid pointer error.\r\n"},
    {0x8003001D, "A disk error occurred during a write operation.\r\n"},
    {0x8003001E, "A disk error occurred during a read operation.\r\n"},
    {0x80030020, "A share violation has occurred.\r\n"},
    {0x80030021, "A lock violation has occurred.\r\n"},
    {0x80030050, "%1 already exists.\r\n"},
    {0x80030057, "Invalid parameter error.\r\n"},
    {0x80030070, "There is insufficient disk space to complete operation.\r\n"},
    {0x800300FB, "The file %1 is not a valid compound file.\r\n"},
    {0x800300FC, "The name %1 is not valid.\r\n"},
    {0x800300FD, "An unexpected error occurred.\r\n"},
    {0x800300FF, "Invalid flag error.\r\n"},
    {0x80030102, "Attempted to use an object that has ceased to exist.\r\n"},
    {0x80030103, "Unable to save the file.\r\n"},
    {0x80030104, "The compound file %1 was produced with an incompatible version of storage.\r\n"},
    {0x80030105, "The compound file %1 was produced with a newer version of storage.\r\n"},
    {0x80030107, "The operation is not valid on a storage that is not based on a file.\r\n"},
    {0x80030109, "The compound file is corrupt.\r\n"},
    {0x80040110, "Class does not support aggregation (or class object is remote)\r\n"},
    {0x80040111, "ClassFactory cannot supply requested class\r\n"},
    {0x80040150, "Could not read key from registry\r\n"},
    {0x80040151, "Could not write key to registry\r\n"},
    {0x80040152, "Could not find the key in the registry\r\n"},
    {0x80040154, "Class not registered\r\n"},
    {0x80040155, "Interface not registered\r\n"},
    {0x80040200, "The connection point has no connection.\r\n"},
    {0x80040201, "The connection point cannot accept more connections.\r\n"},
    {0x80040202, "The sink cannot be connected to the connection point.\r\n"},
    {0x800401E3, "Operation unavailable\r\n"},
    {0x800401F0, "CoInitialize has not been called.\r\n"},
    {0x800401F3, "Invalid class string\r\n"},
    {0x800401F8, "The library of the class could not be found.\r\n"},
    {0x800401F9, "Error in the library of the class.\r\n"},
    {0x800401FD, "Object is not connected to server\r\n"},
    {0x80080005, "Server execution failed\r\n"},
};

// The ids are plain decimal codes from 12001 to 12185 with gaps, such as 12021 to 12028. They fit
// in 16 bits, so the wrapped form works as well: 0x80072EE2 has the low half 0x2EE2, which is
// 12002, and finds the timeout text.
constexpr Message httpClientTable[] = {
    {12001, "No more handles could be generated at this time.\r\n"},
    {12002, "The operation timed out\r\n"},
    {12003, "An extended error was returned from the server.\r\n"},
    {12004, "An internal error occurred in the HTTP client.\r\n"},
    {12005, "The URL is invalid.\r\n"},
    {12006, "The URL does not use a recognized protocol\r\n"},
    {12007, "The server name or address could not be resolved\r\n"},
    {12008, "A protocol with the required capabilities was not found.\r\n"},
    {12009, "The option is invalid.\r\n"},
    {12010, "The length of the option is incorrect for the option type.\r\n"},
    {12011, "The option value cannot be set.\r\n"},
    {12012, "The HTTP client has been shut down.\r\n"},
    {12013, "The user name is not allowed.\r\n"},
    {12014, "The password is not allowed.\r\n"},
    {12015, "The login request was denied.\r\n"},
    {12016, "The requested operation is invalid.\r\n"},
    {12017, "The operation was canceled.\r\n"},
    {12018, "The supplied handle is the wrong type for the requested operation.\r\n"},
    {12019, "The handle is in the wrong state for the requested operation.\r\n"},
    {12020, "The request cannot be made on a proxy connection.\r\n"},
    {12029, "A connection with the server could not be established\r\n"},
    {12030, "The connection with the server was terminated abnormally\r\n"},
    {12031, "The connection with the server was reset\r\n"},
    {12032, "The request must be sent again.\r\n"},
    {12033, "The proxy request is invalid.\r\n"},
    {12037, "The date in the certificate is invalid or has expired\r\n"},
    {12038, "The host name in the certificate is invalid or does not match\r\n"},
    {12044, "A certificate is required to complete client authentication\r\n"},
    {12045, "The certificate authority is invalid or incorrect\r\n"},
    {12057, "The revocation of the certificate could not be checked\r\n"},
    {12150, "The requested header could not be located\r\n"},
    {12152, "The server returned an invalid or unrecognized response\r\n"},
    {12153, "The supplied HTTP header is invalid\r\n"},
    {12154, "The request for a HTTP header is invalid\r\n"},
    {12155, "The HTTP header already exists\r\n"},
    {12156, "The HTTP redirect request failed\r\n"},
    {12157, "An error occurred in the secure channel support\r\n"},
    {12166, "An error occurred executing the script code in the Proxy Auto-Configuration file\r\n"},
    {12167, "The Proxy Auto-Configuration file could not be downloaded\r\n"},
    {12169, "The server certificate is invalid\r\n"},
    {12170, "The certificate has been revoked\r\n"},
    {12172, "The HTTP client support is not initialized\r\n"},
    {12175, "A security error occurred\r\n"},
    {12176, "The automatic proxy service could not be reached\r\n"},
    {12178, "The proxy could not be detected automatically\r\n"},
    {12179, "The certificate is not valid for server authentication\r\n"},
    {12180, "The proxy auto-configuration script is not available\r\n"},
    {12181, "The header sizes exceed the allowed maximum\r\n"},
    {12182, "The response exceeds the allowed maximum size\r\n"},
    {12183, "The request handle is for a client that already authenticated\r\n"},
    {12184, "The number of redirects exceeds the allowed maximum\r\n"},
    {12185, "The chunked encoding of the response is invalid\r\n"},
};

// These ids are full result codes that begin with 0x800C. The second lookup of findSystemMessage
// cannot hit this table, since it searches for values of at most 0xFFFF and the smallest id here
// is 0x800C0001. The numbers have a gap: 0x800C0011 to 0x800C0013 have no text.
constexpr Message urlMonikerTable[] = {
    {0x800C0001, "The URL moniker encountered an unspecified error.\r\n"},
    {0x800C0002, "Invalid URL\r\n"},
    {0x800C0003, "No Internet session has been established.\r\n"},
    {0x800C0004, "Unable to connect to the target server.\r\n"},
    {0x800C0005, "The system cannot locate the resource specified.\r\n"},
    {0x800C0006, "The system cannot locate the object specified.\r\n"},
    {0x800C0007, "No data is available for the requested resource.\r\n"},
    {0x800C0008, "The download of the specified resource has failed.\r\n"},
    {0x800C0009, "Authentication is required to access this resource.\r\n"},
    {0x800C000A, "The server could not recognize the provided media type.\r\n"},
    {0x800C000B, "The operation timed out.\r\n"},
    {0x800C000C, "The server did not understand the request, or the request was invalid.\r\n"},
    {0x800C000D, "The specified protocol is unknown.\r\n"},
    {0x800C000E, "A security problem occurred.\r\n"},
    {0x800C000F, "The system could not load the persisted data.\r\n"},
    {0x800C0010, "Unable to create an object of the requested class.\r\n"},
    {0x800C0014, "A redirection to a new location failed.\r\n"},
    {0x800C0015, "The request is being redirected to a directory.\r\n"},
    {0x800C0016, "The requested resource could not be locked.\r\n"},
    {0x800C0017, "Reissue request with extended binding.\r\n"},
    {0x800C0018, "The binding operation was terminated.\r\n"},
    {0x800C0019, "The requested resource has an invalid certificate.\r\n"},
};

// Wraps the chosen array in a span, which carries the length along, so tables of different sizes
// go through the same lookup without being copied. The arrays are static, so the span may outlive
// this call.
std::span<const Message> tableOf(SystemMessages table) {
    // There is no default branch, so a compiler that checks enum switches can point here when an
    // enumerator is added without a table.
    switch (table) {
    case SystemMessages::System:
        return systemTable;
    case SystemMessages::HttpClient:
        return httpClientTable;
    case SystemMessages::UrlMoniker:
        return urlMonikerTable;
    }
    // Reached for a value outside the enumerators above. The empty span makes each later lookup
    // end without a text, so such a value is treated like an unknown id.
    return {};
}

// Scans from the front and compares the whole 32-bit id. The scan does not depend on the order of
// the rows, so a new one can be put anywhere, but with two rows of the same id the later one would
// never be returned.
std::optional<std::string_view> lookUp(std::span<const Message> table, DWORD id) {
    // The projection compares the id member of each row, so no temporary Message has to be built
    // for the search.
    const auto found = std::ranges::find(table, id, &Message::id);
    // An unknown id is an ordinary outcome here, and so is an empty table, where begin equals end.
    if (found == table.end())
        return std::nullopt;
    return found->text;
}

} // namespace

// Searches the chosen table alone, first for the id as given and then, for a wrapped system error,
// for the code inside it. With the System table, 0x80070005 has no row, its upper half matches,
// and its low half 5 gives "Access is denied." With the HttpClient table the same id gives
// nothing, because 5 is not listed there and the other tables are not consulted.
std::optional<std::string_view> findSystemMessage(SystemMessages table, DWORD id) {
    const auto messages = tableOf(table);
    // The complete id goes first, so a row added for one particular 0x8007xxxx value would take
    // precedence over the general text for its low half.
    if (const auto found = lookUp(messages, id))
        return found;
    // The upper half must match in full, including the failure bit: 0x00070005 is not unwrapped,
    // and neither is 0x80030005, which has its own row in the System table. An id of exactly
    // 0x80070000 is reduced to 0 and gives the success text of that table.
    if ((id & 0xFFFF0000u) == 0x80070000u)
        return lookUp(messages, id & 0xFFFFu);
    // No text is made up for an unknown id, so the caller can try another source or print the
    // number.
    return std::nullopt;
}

} // namespace tessaly::os
