// Tests run once on each code path of the block loops that this processor has.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cpu.hpp"

namespace zebulo::test {

using Bytes = std::string;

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

// A buffer with its data at a chosen distance from a 64-byte boundary and
// guard bytes around it, so that a read or write outside shows.
class Placed {
  public:
    Placed(const Bytes& data, std::size_t offset, std::size_t room)
        : mem_(offset + room + 2 * guard + 64, '\x5A') {
        auto base = reinterpret_cast<std::uintptr_t>(mem_.data() + guard);
        start_ = guard + ((64 - base % 64) % 64) + offset;
        std::memcpy(mem_.data() + start_, data.data(), data.size());
        room_ = room;
    }
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(mem_.data() + start_); }
    Bytes bytes(std::size_t n) const { return mem_.substr(start_, n); }
    bool guards_intact() const {
        for (std::size_t i = 0; i < start_; ++i)
            if (mem_[i] != '\x5A') return false;
        for (std::size_t i = start_ + room_; i < mem_.size(); ++i)
            if (mem_[i] != '\x5A') return false;
        return true;
    }

  private:
    static constexpr std::size_t guard = 64;
    Bytes mem_;
    std::size_t start_ = 0, room_ = 0;
};

} // namespace zebulo::test
