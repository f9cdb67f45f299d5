#include "tests/Files/Code/ValueTestUtil.h"

TEST_F(ValueTest, LayoutIsSixteenBytes) { EXPECT_EQ(sizeof(RValue), 16u); }
