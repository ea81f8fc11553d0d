#pragma once

#include <string>
#include <string_view>

namespace exam {

// Lower-case hex SHA-256 of the bytes: OpenSSL's libcrypto on Linux, the
// system's CNG (bcrypt) on Windows. Throws std::runtime_error when the
// system cannot hash, which no working system does.
std::string Sha256Hex(std::string_view bytes);

}  // namespace exam
