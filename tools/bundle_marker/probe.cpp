// Prints the bundle type the updater reads from this executable ("none" when
// the marker names no kind), for the stamp test.
#include <cstdio>

#include "update/bundle_type.h"

int main() {
  const auto kind = skelvane::update::read_bundle_type();
  std::printf("%s\n", kind ? kind->c_str() : "none");
  return 0;
}
