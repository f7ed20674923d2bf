// The engine's numbered messages. Inside the engine a failure travels as a
// Failure exception; the interface functions catch it, print its message,
// wait for a key and answer -1 (-2 for a duplicate key).
#pragma once

#include <string>

namespace xbase {

enum class Error : int {
  kOutOfMemory = 100,
  kCreate = 110,
  kExists = 111,
  kOpen = 120,
  kRead = 130,
  kWrite = 140,
  kTemporary = 150,
  kDataDamaged = 200,
  kFieldType = 210,
  kFieldDescription = 220,
  kDataFull = 230,
  kIndexDamaged = 300,
  kKeyExpression = 310,
  kIndexMismatch = 320,
  kKeyTooLong = 330,
  kDuplicateKey = 340,
  kBadReference = 400,
  kNoDatabase = 410,
  kRecordNumber = 420,
  kFieldValue = 430,
  kBadArgument = 440,
};

// What went wrong, on which file, with the system's error number (0: none)
// and a detail such as a field name.
struct Failure {
  Error error;
  std::string file;
  int system_error = 0;
  std::string detail;
};

[[noreturn]] inline void fail(Error error, std::string file = {}, int system_error = 0,
                              std::string detail = {}) {
  throw Failure{error, std::move(file), system_error, std::move(detail)};
}

// Prints the failure's one-line message for `operation` and waits for a key
// through the console layer. Returns -2 for a duplicate key, else -1.
int report(const Failure& failure, const char* operation);

// Prints the out-of-memory message, once, and ends the program with exit
// code 1. While the program's end-of-program actions run, where exit() must
// not be called again, it only sees to it that the program ends with code 1
// once they are done, and returns.
void out_of_memory(const char* operation);

}  // namespace xbase
