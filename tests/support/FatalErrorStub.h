// The FatalError that the tests of the pure routines link instead of the
// program's: it throws, so a test can expect the error in-process.
#pragma once

#include <cstdint>
#include <string>

namespace support {

struct FatalErrorRaised {
  std::string message;
  std::int32_t code = 0;
};

}  // namespace support
