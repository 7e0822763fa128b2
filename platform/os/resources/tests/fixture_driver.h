// The test library with resources of its own.
#pragma once

#include <string>

// The file of the library, as it finds it itself.
__attribute__((visibility("default"))) std::string fixtureDriverModule();
