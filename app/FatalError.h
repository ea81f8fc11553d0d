// How the program shows an error it cannot continue from; FatalError itself
// is declared with the base of every layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/FatalError.h"

// The text of the error box, as FatalError shows it. Writes at most
// bufferSize bytes, zero-terminated, cutting an overlong message.
void ComposeFatalErrorText(const char* message, std::int32_t code, char* buffer,
                           std::size_t bufferSize);
