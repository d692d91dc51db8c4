#include <gtest/gtest.h>
TEST(GroupFile, Placeholder) {}
