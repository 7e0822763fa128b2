// The main of Pellwick's tests: the program runs as a copy of itself in a private folder, so that the
// casperon.config the tests write beside it is theirs alone.
#include <gtest/gtest.h>

#include "testsupport/private_copy.h"

int main(int argc, char** argv) {
    if (const auto copied = tessaly::testing::runAsPrivateCopy(argc, argv))
        return *copied;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
