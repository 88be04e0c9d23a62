#include "runtime/Error.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(Error, DescribeCoversOurErrorsStdAndUnknown) {
    EXPECT_EQ(describe(std::make_exception_ptr(DecodingError("a.b", "missing"))), "DecodingError at a.b: missing");
    EXPECT_EQ(describe(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
    EXPECT_EQ(describe(std::make_exception_ptr(42)), "unknown error");
    EXPECT_EQ(describe(nullptr), "no error");
}
