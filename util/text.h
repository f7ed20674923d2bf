// Small helpers on zero-terminated 8-bit texts, shared by the schema loader,
// the conversions, the record walk and the error report. None keeps state,
// allocates or prints. Positions are counted from 0.
#pragma once

#include <cstdio>

// Copies positions `start` through `end` (both included) of `fullstring` into
// `substring`, stopping at the source's zero byte; empty when `start` is past
// the end or greater than `end`. `substring` must hold end - start + 2 bytes.
void substr(char* substring, const char* fullstring, int start, int end);

// Removes trailing spaces (code 32 only).
void elimtrsp(char* passed_string);

// Removes every character after the last digit; no digit gives the empty text.
void elimtrnn(char* passed_string);

// Copies `string1` into `string2` without its leading spaces and '0's.
void leftshf2(char* string2, const char* string1);

// 1 when the text holds a character outside printable ASCII 32-126, else 0.
int chkwierd(const char* string);

// Position of `search_string` in `string_to_search` by a single forward pass
// (a match starting inside a failed partial match is not found), or -1.
int findstr(const char* search_string, const char* string_to_search);

// Reads one line (up to a line feed or carriage return, not stored) into
// `string`, keeping at most `capacity` - 1 characters and dropping the rest of
// the line. The file is left in the state the stop left it in.
void freadst2(std::FILE* filehandle, char* string, int capacity);

// The same into a character array, whose size bounds the line.
template <int N>
void freadst2(std::FILE* filehandle, char (&string)[N]) {
  freadst2(filehandle, string, N);
}
