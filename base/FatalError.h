// The one way the program reports an error it cannot continue from.
//
// Declared here, for every layer, and defined by the program (app/), which
// shows the box, shuts the shell down and ends the process. Tests of the pure
// routines link a definition of their own instead.
#pragma once

#include <cstdint>

// Never returns. The message may be empty or null; a code of 0 means there is
// no code to show.
[[noreturn]] void FatalError(const char* message, std::int32_t code);
