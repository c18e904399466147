#include "mapkit/engine/vdata/pb/VectorRecords.h"

#include <gtest/gtest.h>

TEST(Records, Placeholder) { EXPECT_TRUE(true); }
