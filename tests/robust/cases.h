// The inputs every robustness test plays: the samples (read at run time) and the fuzz seeds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace flicrun::robust {

struct Case {
  std::string name;
  std::vector<uint8_t> bytes;
  bool plays_through = false;  // a well-formed animation: one silent pass of every frame
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The good samples and the damaged ones (named bad_*).
std::vector<Case> SampleCases();
// The animations of the seed corpus, and the work-bound attacks when `attacks` is set.
std::vector<Case> SeedCases(bool attacks);

std::string TestName(const ::testing::TestParamInfo<Case>& info);

}  // namespace flicrun::robust
