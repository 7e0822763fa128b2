// CQvrConfigDocument: qvr.config as one document, for the collection names the program asks it for.
#pragma once

#include <string>
#include <string_view>

#include "xml/document.h"

namespace quarrine {

class CQvrConfigDocument {
public:
    // Loads qvr.config, or the built-in settings when it is missing or does not parse. Opened for reading and
    // writing, a missing file is made (empty: the desktop programs then start from their own settings); false
    // without a data folder.
    bool Open(bool readOnly);
    // The root qvr of the document, with XPath selection.
    tessaly::xml::Node Root() const { return document_.documentElement(); }
    // The name of the collection with that id ("collections/collection[@id=...]/@name"); empty when none.
    std::string GetCollectionName(std::string_view id) const;

private:
    tessaly::xml::Document document_;
};

// The collection of the scanners found ("AvailableScanners"), "xbtools_Copiers" when qvr.config names none.
std::string GetCopiersCollectionName();
// The collection of the user's scanners ("MyScanners"), "xbtools_myCopiers" when qvr.config names none.
std::string GetMyCopiersCollectionName();

} // namespace quarrine
