/*
 * Provides length-prefixed byte blocks and heap text helpers that treat null as empty. A ByteBlock
 * header is followed by its count bytes in the same allocation, and BlockBytes points just past
 * the header. NewByteBlock fills a block, BytesToText copies a block's bytes up to the first zero,
 * and ConcatTexts joins any number of texts. Results come from AllocateMemory and are the caller's
 * to free.
 */
#include "link/Texts.h"

#include <cstring>

#include "base/FatalError.h"
#include "base/Memory.h"

constexpr ByteBlock kEmptyByteBlock{0};

const std::uint8_t* BlockBytes(const ByteBlock* block) {
  if (!block) block = &kEmptyByteBlock;
  // A null block reads as the empty constant, whose count is 0.
  return reinterpret_cast<const std::uint8_t*>(block + 1);
}

std::uint8_t* BlockBytes(ByteBlock* block) {
  // The writable overload returns null rather than pointing into the constant.
  if (!block) return nullptr;
  return reinterpret_cast<std::uint8_t*>(block + 1);
}

ByteBlock* NewByteBlock(const void* bytes, std::uint32_t count) {
  // On a 32-bit target the header plus a huge count would wrap size_t.
  if (count > SIZE_MAX - sizeof(ByteBlock)) FatalError("字节块过大!", 0);
  auto* block = static_cast<ByteBlock*>(AllocateMemory(sizeof(ByteBlock) + count));
  block->count = count;
  if (count) {
    if (bytes) {
      std::memcpy(BlockBytes(block), bytes, count);
    } else {
      // Null bytes with a nonzero count give a zero-filled block.
      std::memset(BlockBytes(block), 0, count);
    }
  }
  return block;
}

std::size_t TextLength(const char* text) { return text ? std::strlen(text) : 0; }

std::int32_t CompareText(const char* a, const char* b) {
  auto* left = reinterpret_cast<const unsigned char*>(a ? a : "");
  auto* right = reinterpret_cast<const unsigned char*>(b ? b : "");
  for (;; ++left, ++right) {
    // Bytes compare as unsigned, so 0x80 sorts after 'z', and the result is only ever -1, 0 or 1.
    if (*left != *right) return *left < *right ? -1 : 1;
    if (!*left) return 0;
  }
}

char* BytesToText(const ByteBlock* block) {
  if (!block) block = &kEmptyByteBlock;
  const std::uint8_t* bytes = BlockBytes(block);
  const void* zero = std::memchr(bytes, 0, block->count);
  std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes) : block->count;
  // A block with no bytes, or one whose first byte is zero, gives null rather than an empty
  // string.
  if (!length) return nullptr;
  auto* text = static_cast<char*>(AllocateMemory(length + 1));
  std::memcpy(text, bytes, length);
  text[length] = '\0';
  return text;
}

char* ConcatTexts(std::initializer_list<const char*> texts) {
  // Every length first, so the result is allocated once.
  std::size_t total = 1;
  for (const char* text : texts) {
    std::size_t length = TextLength(text);
    if (length > SIZE_MAX - total) FatalError("文本过长!", 0);
    total += length;
  }
  auto* result = static_cast<char*>(AllocateMemory(total));
  char* end = result;
  for (const char* text : texts) {
    std::size_t length = TextLength(text);
    if (length) std::memcpy(end, text, length);
    end += length;
  }
  *end = '\0';
  return result;
}
