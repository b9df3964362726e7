// For the second run of the conversion tests: every block of output is
// written behind, from the first on, in pages of one byte, so that each test
// that converts into a file goes through the thread that writes behind.
#include <gtest/gtest.h>

#include "support/convert.hpp"

namespace {

class EverythingBehind : public ::testing::Environment {
  public:
    void SetUp() override { zebulo::test::writing = zebulo::Writing{1, 0, &pthread_create}; }
};

const auto* const everything_behind = ::testing::AddGlobalTestEnvironment(new EverythingBehind);

} // namespace
