// The tests' sandbox roots go with the process that made them, also a death test's child,
// which ends past every destructor.

#include "support/test_root.h"
#include "support/wait_until.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

TEST(TestRootDeathTest, ARootMadeInADeathTestsChildGoesWhenTheChildEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it keeps the parent's note.
    TestRoot root;
    if (!getenv("TEST_ROOT_CHILD_NOTE")) setenv("TEST_ROOT_CHILD_NOTE", root.path("/child-root").c_str(), 1);
    EXPECT_EXIT(
        {
            TestRoot child;
            std::ofstream(getenv("TEST_ROOT_CHILD_NOTE")) << child.dir();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("TEST_ROOT_CHILD_NOTE");
    const std::string dir = root.read("/child-root");
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(wait_until([&] { return access(dir.c_str(), F_OK) != 0; }, 5000)) << dir;
}
