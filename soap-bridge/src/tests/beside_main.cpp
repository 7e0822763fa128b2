// The main of the routines' tests: the program runs as a copy of itself in a private folder, so that the
// casperon.config and the bridge it finds beside itself are its own.
#include <gtest/gtest.h>

#include "testsupport/private_copy.h"

int main(int argc, char** argv) {
    if (const auto copied = tessaly::testing::runAsPrivateCopy(argc, argv))
        return *copied;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
