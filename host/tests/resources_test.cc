#include <gtest/gtest.h>

#include "resources/embedded_resources.h"

TEST(Resources, Placeholder) { EXPECT_EQ(kinora::resource_lookup_path("/"), "index.html"); }
