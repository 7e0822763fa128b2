// GenerateNewFileName: the first free name of the form name(n).extension in a folder, for a file whose name
// is taken there. A name is taken when anything (file, folder, link) exists at exactly that path, whatever
// its extension and its letter case.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "com/types.h"

namespace draventh {

// The extensions the flow hands to the naming routines.
inline constexpr char kFlowExtensions[] = "pdf;tif;tiff;jpg;jpeg;xps";
// The longest path of a generated name.
inline constexpr std::size_t kMaxGeneratedPath = 258;

struct NewFileName {
    enum Status {
        Done,      // fullPath and fileName are set
        NoItems,   // the extension list has no item
        TooLong,   // the next candidate would be longer than kMaxGeneratedPath (reported)
        Undecided, // whether a candidate is taken cannot be told (the folder cannot be searched)
    };
    Status status = NoItems;
    std::string fullPath;
    std::string fileName;
};

// folder + baseName + extension when it is free; else, after removing a counter "(n)" from the base (n a
// non-zero integer written as its decimal form), the pattern "%s(%d)%s" of string 134 with n = 2, 3, ...
// A name for which alsoTaken answers true counts as taken too. A candidate longer than
// kMaxGeneratedPath writes event eventId with its length and itself and ends the search.
NewFileName GenerateNewFileName(const std::string& folder, const std::string& baseName,
                                const std::string& extension, DWORD eventId, std::string_view extensionList,
                                const std::function<bool(const std::string& fileName)>& alsoTaken = {});

// Whether anything exists at exactly that path.
bool PathTaken(const std::string& path);

enum class Placed { Yes, Taken, No };

// Where a file was put, or the last destination tried (empty when no name could be had).
struct Placement {
    bool placed = false;
    std::string destination;
};

// Puts a file of that name into the folder with place (a move or copy that never replaces): under its name,
// or under the name GenerateNewFileName gives when that is taken; a name place finds taken meanwhile moves on
// to the next one.
Placement PlaceUnderFreeName(const std::string& folder, const std::string& name, DWORD eventId,
                             const std::function<Placed(const std::string& destination)>& place);

} // namespace draventh
