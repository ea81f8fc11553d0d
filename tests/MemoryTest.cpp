/*
 * Checks the memory helpers. AllocateMemory hands out writable blocks that IsConstantData does not
 * count as constant. IsConstantData recognises string literals, but not stack or writable static
 * data. FreeMemory ignores literals and null. An allocation the heap refuses raises a fatal error
 * naming the size, which is caught here as the stub's FatalErrorRaised.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/Memory.h"
#include "support/FatalErrorStub.h"

namespace {

constexpr char kLiteral[] = "考生登录";

TEST(Memory, FreshBlocksAreWritableAndReleased) {
  auto* bytes = static_cast<unsigned char*>(AllocateMemory(64));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<unsigned char>(i);
  EXPECT_FALSE(IsConstantData(bytes));
  FreeMemory(bytes);
}

TEST(Memory, ConstantDataIsRecognisedAndIgnored) {
  EXPECT_TRUE(IsConstantData(kLiteral));
  EXPECT_TRUE(IsConstantData("fg"));
  int onTheStack = 0;
  EXPECT_FALSE(IsConstantData(&onTheStack));
  static int writableGlobal = 0;
  EXPECT_FALSE(IsConstantData(&writableGlobal));
  // Releasing a literal or null must leave the program running.
  FreeMemory(kLiteral);
  FreeMemory(nullptr);
}

TEST(Memory, AnAllocationTheHeapRefusesIsAFatalErrorNamingTheSize) {
  // No heap hands out half of the address space.
  const std::size_t impossible = SIZE_MAX / 2 + 1;
  try {
    AllocateMemory(impossible);
    FAIL() << "the allocation returned";
  } catch (const support::FatalErrorRaised& error) {
    // The size appears in decimal inside the message, and the error code is 0.
    EXPECT_EQ(error.message, "分配 " + std::to_string(impossible) + " 字节内存失败!");
    EXPECT_EQ(error.code, 0);
  }
}

}  // namespace
