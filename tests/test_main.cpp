// The unit-test program's main: GoogleTest's, with the check that no test
// leaves a descriptor open.
#include <gtest/gtest.h>

#include "tests/descriptor_check.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(descriptor_check::make_listener());
    return RUN_ALL_TESTS();
}
