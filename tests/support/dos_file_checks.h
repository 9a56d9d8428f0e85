// What a read-only file of every system's services does, whatever system opened it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/dos.h"

namespace flicrun::testing {

// `file` holds the ten bytes "0123456789": its length and position as seeks leave them; a
// read across the end delivers what there is and leaves the rest of the buffer as it was;
// a seek past the end is allowed and a read there delivers nothing.
inline void ExpectReadsShortAtTheEnd(DosFile& file) {
  uint32_t length = 0, position = 7, got = 0;
  EXPECT_EQ(file.Length(length), 0);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(file.Seek(6), 0);
  EXPECT_EQ(file.Position(position), 0);
  EXPECT_EQ(position, 6u);
  uint8_t buffer[8];
  std::memset(buffer, '*', sizeof buffer);
  EXPECT_EQ(file.Read(buffer, 8, got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "6789****");
  EXPECT_EQ(file.Seek(0xFFFFFFF0u), 0);
  EXPECT_EQ(file.Read(buffer, 8, got), 0);
  EXPECT_EQ(got, 0u);
}

}  // namespace flicrun::testing
