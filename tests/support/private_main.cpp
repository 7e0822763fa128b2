// The main of a test program that runs as a copy of itself in a private folder, so that the files its
// tests write beside it (such as casperon.config) are theirs alone.
#include <gtest/gtest.h>

#include "testsupport/private_copy.h"

int main(int argc, char** argv) {
    if (const auto copied = tessaly::testing::runAsPrivateCopy(argc, argv))
        return *copied;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
