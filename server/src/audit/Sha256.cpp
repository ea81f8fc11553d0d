/*
 * Computes SHA-256 with CNG on Windows or libcrypto elsewhere and renders the 32 bytes as 64
 * lower-case hex digits. Any failure of the platform calls becomes std::runtime_error.
 */
#include "audit/Sha256.h"

#include <array>
#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace exam {
namespace {

constexpr std::size_t kDigestBytes = 32;

std::string Hex(const std::array<unsigned char, kDigestBytes>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    // The high nibble comes first, so the byte 0xA5 becomes "a5".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

#ifdef _WIN32

// One provider for the process, opened on first use.
BCRYPT_ALG_HANDLE Sha256Provider() {
  // A function-local static is initialised once, even with several threads. If the lambda throws,
  // the next call tries to open the provider again.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      throw std::runtime_error("SHA-256 is not available (BCryptOpenAlgorithmProvider)");
    }
    return opened;
  }();
  return provider;
}

#endif

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  std::array<unsigned char, kDigestBytes> digest{};
#ifdef _WIN32
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Each step runs only if the ones before it succeeded. The hash handle is destroyed whatever
  // happened, before the error is raised.
  bool hashed = BCRYPT_SUCCESS(BCryptCreateHash(Sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0));
  hashed = hashed && BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                                   static_cast<ULONG>(bytes.size()), 0));
  hashed = hashed && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (!hashed) throw std::runtime_error("SHA-256 failed (bcrypt)");
#else
  unsigned int length = 0;
  // The one-shot call must report exactly 32 bytes written, or the digest is refused.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != kDigestBytes) {
    throw std::runtime_error("SHA-256 failed (libcrypto)");
  }
#endif
  return Hex(digest);
}

}  // namespace exam
