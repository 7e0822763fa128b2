// The text written into the compile_stamp attribute of every new document object's element.
#pragma once

namespace QVR {

// The module's build date as the compiler writes it ("Feb 26 2016").
const char* BuildDate() noexcept;

} // namespace QVR
