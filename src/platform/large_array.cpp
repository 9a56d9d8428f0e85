/*
 * Turns a large-array error code into a one-line message by a linear search of a fixed table.
 */
#include "platform/large_array.h"

#include <string>

namespace flicrun {

std::string DescribeLargeArrayError(uint16_t code) {
  struct Entry {
    uint16_t number;
    const char* text;
  };
  static const Entry kTexts[] = {
      {2, "File not found"},
      {3, "Path not found"},
      {8, "Insufficient memory"},
      {160, "Error writing to file"},
      {161, "Error reading file"},
      {2100, "Insufficient amount of EMS memory"},
      {2101, "EMS allocation error"},
      {2102, "No EMS available"},
      {2103, "Error mapping EMS page"},
      {2104, "Can't deallocate EMS handle"},
      {8050, "Element size if zero"},
      {8052, "Row out of range"},
      {8053, "Column out of range"},
      {8054, "Not an OPLARRAY file"},
      {8055, "Element too big"},
      {8056, "Invalid Dimension"},
      {8057, "Less than one page in RAM"},
      {8058, "Error flushing large array file"},
  };
  // The ten-thousands digit is dropped before the search, so 12103 and 2103 both give "Error
  // mapping EMS page".
  uint16_t number = code % 10000;
  std::string line = "Large array error: ";
  for (const Entry& e : kTexts) {
    if (e.number == number) return line + e.text;
  }
  // The reduced number is printed, not the code passed in: 19999 ends the line with 9999.
  return line + "Unknown error code" + std::to_string(number);
}

}  // namespace flicrun
