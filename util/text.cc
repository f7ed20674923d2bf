// Text helpers on zero-terminated 8-bit texts. Every write stays inside the
// bounds the header gives; nothing here allocates or prints.
#include "util/text.h"

#include <cstring>

#include "util/ascii.h"

void substr(char* substring, const char* fullstring, int start, int end) {
  // A negative start would read before the source: it counts from 0.
  if (start < 0) start = 0;
  const auto length = static_cast<long>(std::strlen(fullstring));
  if (start >= length || start > end) {
    substring[0] = '\0';
    return;
  }
  const long last = end < length ? end : length - 1;
  const long count = last - start + 1;
  std::memmove(substring, fullstring + start, static_cast<std::size_t>(count));
  substring[count] = '\0';
}

void elimtrsp(char* passed_string) {
  std::size_t length = std::strlen(passed_string);
  while (length > 0 && passed_string[length - 1] == ' ') --length;
  passed_string[length] = '\0';
}

void elimtrnn(char* passed_string) {
  std::size_t length = std::strlen(passed_string);
  while (length > 0 && !util::is_digit(passed_string[length - 1])) --length;
  passed_string[length] = '\0';
}

void leftshf2(char* string2, const char* string1) {
  while (*string1 == ' ' || *string1 == '0') ++string1;
  // memmove: callers may shift a text within its own buffer.
  std::memmove(string2, string1, std::strlen(string1) + 1);
}

int chkwierd(const char* string) {
  for (; *string != '\0'; ++string) {
    const auto code = static_cast<unsigned char>(*string);
    if (code < 32 || code > 126) return 1;
  }
  return 0;
}

int findstr(const char* search_string, const char* string_to_search) {
  const std::size_t search_length = std::strlen(search_string);
  const std::size_t text_length = std::strlen(string_to_search);
  std::size_t search_pos = 0;
  std::size_t text_pos = 0;
  // An empty search text never remembers a start, so it is not found.
  int match_start = -1;
  while (search_pos < search_length && text_pos < text_length) {
    if (search_string[search_pos] == string_to_search[text_pos]) {
      if (search_pos == 0) match_start = static_cast<int>(text_pos);
      ++search_pos;
      ++text_pos;
    } else if (search_pos == 0) {
      ++text_pos;
    } else {
      // The text position stays: its character is tried against the first
      // search character. The text is never rescanned from the failed start.
      search_pos = 0;
    }
  }
  return search_pos == search_length ? match_start : -1;
}

void freadst2(std::FILE* filehandle, char* string, int capacity) {
  const int keep = capacity > 0 ? capacity - 1 : 0;
  int stored = 0;
  for (;;) {
    const int c = std::fgetc(filehandle);
    if (c == EOF || c == '\n' || c == '\r') break;
    if (stored < keep) string[stored++] = static_cast<char>(c);
  }
  if (capacity > 0) string[stored] = '\0';
}
