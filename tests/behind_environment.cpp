// For the second run of the conversion tests: every block of output is
// written behind, from the first on, in pages of seven bytes (so that most
// blocks leave a rest held back in front of the next), so that each test
// that converts into a file goes through the thread that writes behind.
#include <gtest/gtest.h>

#include "support/convert.hpp"

namespace {

class EverythingBehind : public ::testing::Environment {
  public:
    void SetUp() override { zebulo::test::writing = zebulo::Writing{7, 0, &pthread_create}; }
};

const auto* const everything_behind = ::testing::AddGlobalTestEnvironment(new EverythingBehind);

} // namespace
