// The text of a large application document: 1,000 copiers of 20 profiles each (7.9 MB, 292,003 nodes), as
// the data file benchmark and the saved-file test use it.
#pragma once

#include <string>

namespace casperon::testing {

const std::string& LargeDocumentText();

} // namespace casperon::testing
