// The engine's numbered messages: a failure's text, the key wait after it,
// and the end of the program when memory runs out.
#include "xbase/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/console.h"
#include "port/output.h"

namespace xbase {
namespace {

// Turns failures into console text and result numbers. Both functions below take their wording
// from this table: report() prints, waits for a key and lets the program go on, while
// out_of_memory() prints and ends it. A value outside the enumeration falls through the switch to
// the last text.
const char* text_of(Error error) {
  switch (error) {
    case Error::kOutOfMemory: return "out of memory";
    case Error::kCreate: return "cannot create the file";
    case Error::kExists: return "the file exists already";
    case Error::kOpen: return "cannot open the file";
    case Error::kRead: return "cannot read the file";
    case Error::kWrite: return "cannot write the file";
    case Error::kTemporary: return "cannot make a temporary file in the folder";
    case Error::kDataDamaged: return "damaged or foreign data file";
    case Error::kFieldType: return "field type not supported";
    case Error::kFieldDescription: return "invalid field description";
    case Error::kDataFull: return "the data file holds the most records it can";
    case Error::kIndexDamaged: return "damaged or foreign index file";
    case Error::kKeyExpression: return "the key expression is not a field of the database";
    case Error::kIndexMismatch: return "the index does not fit the database";
    case Error::kKeyTooLong: return "the key field is too long for an index";
    case Error::kDuplicateKey: return "duplicate key in a unique index";
    case Error::kBadReference: return "no such database, index or field";
    case Error::kNoDatabase: return "no database is current";
    case Error::kRecordNumber: return "record number out of range";
    case Error::kFieldValue: return "the value does not suit the field";
    case Error::kBadArgument: return "missing or invalid argument";
  }
  return "unknown failure";
}

}  // namespace

// Builds the line in pieces and leaves out empty parts. A kKeyExpression failure with detail CITY
// gives "Engine error 310 in i4index, file names.NDX: the key expression is not a field of the
// database (CITY)".
int report(const Failure& failure, const char* operation) {
  port::tell("Engine error %d in %s", static_cast<int>(failure.error), operation);
  if (!failure.file.empty()) port::tell(", file %s", failure.file.c_str());
  port::tell(": %s", text_of(failure.error));
  if (!failure.detail.empty()) port::tell(" (%s)", failure.detail.c_str());
  if (failure.system_error != 0) port::tell(": %s", std::strerror(failure.system_error));
  port::tell("\nHit any key to continue\n");
  port::wait_key();
  return failure.error == Error::kDuplicateKey ? -2 : -1;
}

// Works with plain C strings only, so it builds no std::string when memory has just run out.
void out_of_memory(const char* operation) {
  static bool told = false;
  if (!told) {
    // Set before printing, so that later calls skip the message and go straight to ending the
    // program.
    told = true;
    port::tell("Engine error %d in %s: %s\n", static_cast<int>(Error::kOutOfMemory), operation,
               text_of(Error::kOutOfMemory));
  }
  port::end_program(1);
}

}  // namespace xbase
