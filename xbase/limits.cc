// The engine's memory limits, one set for the program.
#include "xbase/limits.h"

namespace xbase {

Limits& limits() {
  static Limits in_force;
  return in_force;
}

}  // namespace xbase
