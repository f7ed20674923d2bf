// Builds schema file lines for tests, each column at its fixed position.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace schema_text {

// A field line: marker at 0, name at 1, the 12-character type at 25, the
// 3-character length column at 39, the decimals digit at 45 (46 characters).
inline std::string field(char marker, std::string_view name, std::string_view type,
                         std::string_view length, char decimals) {
  char line[128];
  std::snprintf(line, sizeof line, "%c%-24.*s%-14.*s%3.*s   %c", marker,
                static_cast<int>(name.size()), name.data(), static_cast<int>(type.size()),
                type.data(), static_cast<int>(length.size()), length.data(), decimals);
  return line;
}

// A flag line: the name at 2, "B(1)" at 18.
inline std::string flag(std::string_view name) {
  char line[64];
  std::snprintf(line, sizeof line, "  %-16.*sB(1)", static_cast<int>(name.size()), name.data());
  return line;
}

// The lines, each ended by a line feed.
inline std::string lines(const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

}  // namespace schema_text
