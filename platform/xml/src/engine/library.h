// One-time set-up of libxml2 and libxslt for this process.
#pragma once

namespace tessaly::xml::detail {

// Initialises the parser and the transformer once; refuses file and network access from stylesheets.
void ensureLibraries();

} // namespace tessaly::xml::detail
