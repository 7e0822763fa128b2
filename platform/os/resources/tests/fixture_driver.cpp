// A shared library with resources of its own, standing in for a driver library that builds res:// URLs.
#include "fixture_driver.h"

#include "os/resource_module.h"

std::string fixtureDriverModule() {
    return tessaly::os::currentModuleFileName();
}
