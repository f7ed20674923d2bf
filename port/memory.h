// Memory taken from the system ahead of its first use.
#pragma once

#include <span>

namespace port {

// Makes the system back `bytes` with pages now, as a first write would,
// without changing what they hold; where the system cannot, nothing
// happens and the pages come at their first use as usual.
void take_pages(std::span<unsigned char> bytes);

}  // namespace port
