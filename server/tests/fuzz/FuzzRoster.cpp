// Any bytes either load as a roster that keeps its promises or are refused
// with a FileError naming a line inside the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/Roster.h"
#include "common/TextEncoding.h"

namespace {

// Aborting turns a broken promise into a crash the fuzzer keeps, with the message naming which
// promise failed.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

// True only for a non-empty string whose every byte lies strictly between space and DEL, so
// spaces, control bytes and any non-ASCII byte fail: "A 1" is refused for its space.
bool IsPlainAscii(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Every '\n' and every '\r' counts on its own, so a CRLF counts twice: "a\r\nb" gives 3. That
  // makes this an upper bound on any line the parser may name, however it treats line ends.
  const int lineCount = 1 + static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n') +
                                             std::count(bytes.begin(), bytes.end(), '\r'));
  try {
    const exam::Roster roster = exam::Roster::Parse(bytes);
    // A parse that returns must hold at least one candidate, so input without candidates has to be
    // refused by throwing.
    Check(!roster.Candidates().empty(), "loaded an empty roster");
    int previousLine = 0;
    for (const auto& candidate : roster.Candidates()) {
      Check(IsPlainAscii(candidate.candidateNumber), "candidate number not plain ASCII");
      Check(IsPlainAscii(candidate.idCardNumber), "ID-card number not plain ASCII");
      Check(exam::IsValidUtf8(candidate.name), "name not UTF-8");
      // Find must return this very element: with a duplicate number it would return the first of
      // the two, and the check fails on the second.
      Check(roster.Find(candidate.candidateNumber) == &candidate, "duplicate or unfindable candidate");
      // Starting from 0, each candidate's line must be greater than the one before and within the
      // bound, so lines are strictly increasing and inside the file.
      Check(candidate.line > previousLine && candidate.line <= lineCount, "line numbers out of order");
      previousLine = candidate.line;
    }
  } catch (const exam::FileError& error) {
    // The line must lie between 0 and the bound; the fuzzer then goes on to the next input.
    Check(error.Line() >= 0 && error.Line() <= lineCount, "error line outside the file");
  }
  return 0;
}
