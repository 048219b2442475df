// The check of the library's error code that every test uses.
#pragma once

#include <gtest/gtest.h>

#include "sarnix.h"

#define EXPECT_SX_ERROR(code) EXPECT_EQ(sxGetError(), static_cast<SXenum>(code))
#define ASSERT_SX_ERROR(code) ASSERT_EQ(sxGetError(), static_cast<SXenum>(code))
