// XSLT 1.0 transformations of copies of a source and a stylesheet, run without any document lock.
#pragma once

#include <string>

#include "parser.h"

namespace tessaly::xml::detail {

enum class ResultForm { Text, Bytes };
// Text: UTF-8 whatever the output's encoding; Bytes: in the output's encoding.
std::string transform(DocPtr source, DocPtr stylesheet, ResultForm form);

} // namespace tessaly::xml::detail
