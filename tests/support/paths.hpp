// Tests run once on each code path of the block loops that this processor has.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cpu.hpp"

namespace zebulo::test {

// A suite derived from this runs its body on the path it is given, and is
// skipped where the processor lacks it:
//   class MyPaths : public OnEachPath {};
//   INSTANTIATE_TEST_SUITE_P(Each, MyPaths, ::testing::ValuesIn(all_paths), path_param_name);
class OnEachPath : public ::testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        if (!supported(GetParam())) GTEST_SKIP() << "not on this processor";
        before_ = use_path(GetParam());
    }
    void TearDown() override { use_path(before_); }

  private:
    Path before_ = Path::portable;
};

inline std::string path_param_name(const ::testing::TestParamInfo<Path>& info) {
    return path_name(info.param);
}

} // namespace zebulo::test
