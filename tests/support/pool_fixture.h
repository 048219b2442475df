// The pools every test of internals needs before it allocates, and no allocation failure left
// armed after it.
#pragma once

#include <gtest/gtest.h>

#include "sx_memory.h"

struct PoolFixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(pools_create()); }
    void TearDown() override { heap_fail_reset(); }
};
