// Linked by the tests of base/ and link/ in place of app/FatalError.cpp.
// Nothing between a pure routine and the test holds a resource an exception
// would leak, and no window procedure or socket callback is on the stack.
#include "support/FatalErrorStub.h"

#include "base/FatalError.h"

void FatalError(const char* message, std::int32_t code) {
  throw support::FatalErrorRaised{message ? message : "", code};
}
