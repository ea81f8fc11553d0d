/*
 * Reads the session's audit files back whole and replays them through ReplayAuditFiles. It picks
 * out the counting lines after a given seq, checks that they follow without a gap, and parses each
 * again from its own bytes so that the body is exactly what the digest covers. CopyCsvRow turns
 * each ForwardLine into one CSV row for COPY, passing texts through StorableText so that bytes
 * PostgreSQL text cannot hold are escaped.
 */
#include "forward/ForwardLines.h"

#include <fstream>
#include <iterator>

namespace exam::forward {
namespace {

// The length of the UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned int minimum = 0;
  unsigned int value = 0;
  // A NUL byte gives 0, so a text containing it is taken as not storable.
  if (lead < 0x80) return lead == 0 ? 0 : 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text gives 0.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF give 0: for example, C0 80 decodes to 0,
  // which is below 0x80, and ED A0 80 decodes to 0xD800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

void AppendQuoted(std::string& row, std::string_view text) {
  row += '"';
  for (const char c : StorableText(text)) {
    // CSV doubles a quote inside a quoted field: say "hi" is written as "say ""hi""".
    if (c == '"') row += '"';
    row += c;
  }
  row += '"';
}

void AppendNumber(std::string& row, std::optional<std::uint64_t> number) {
  // An absent number leaves the field empty and unquoted, which COPY in CSV reads as NULL.
  if (number) row += std::to_string(*number);
}

}  // namespace

std::string StorableText(std::string_view text) {
  bool storable = true;
  // A first pass checks the whole text; valid text is returned unchanged, its backslashes
  // included.
  for (std::size_t at = 0; at < text.size() && storable;) {
    const std::size_t length = Utf8SequenceLength(text, at);
    storable = length > 0;
    at += length;
  }
  if (storable) return std::string(text);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string escaped;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length > 0 && text[at] != '\\') {
      escaped.append(text.substr(at, length));
      at += length;
      continue;
    }
    if (text[at] == '\\') {
      escaped += "\\\\";
    } else {
      const auto byte = static_cast<unsigned char>(text[at]);
      escaped += "\\x";
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 0x0F];
    }
    ++at;
  }
  return escaped;
}

LocalLines ReadLocalLines(const SessionFiles& files, std::string_view sessionName, LineHasher hash,
                          std::uint64_t after, std::uint64_t upTo, std::size_t limit) {
  LocalLines local;
  std::vector<AuditFileText> texts;
  // One unreadable file ends the call with no lines.
  for (const auto& path : files()) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      local.error = path.string() + ": cannot read";
      return local;
    }
    texts.push_back({path.string(), std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  const SessionReplay replay = ReplayAuditFiles(sessionName, texts, hash);
  // For after 0, the chain starts from the session's name.
  if (after == 0) local.digestAtAfter = std::string(sessionName);
  std::uint64_t expected = after + 1;
  for (const ReplayedLine& counted : replay.lines) {
    const std::uint64_t seq = counted.entry.seq;
    if (counted.legacy || seq < after) continue;
    if (seq == after) {
      local.digestAtAfter = counted.entry.digest;
      continue;
    }
    // Reaching upTo or the limit ends the batch without an error.
    if (seq > upTo || local.lines.size() >= limit) break;
    if (seq != expected) {
      local.error = "seq " + std::to_string(expected) + " does not count in the session's files (the next is " +
                    std::to_string(seq) + ")";
      break;
    }
    // The line's own bytes, so that the body is exactly what the digest covers.
    const std::string_view bytes = texts[counted.file].bytes;
    const std::size_t end = counted.endOffset;
    // The search starts two bytes before endOffset, so the line begins just after the nearest
    // earlier newline, or at the start of the file.
    const std::size_t previousEnd = end >= 2 ? bytes.rfind('\n', end - 2) : std::string_view::npos;
    const std::size_t start = previousEnd == std::string_view::npos ? 0 : previousEnd + 1;
    ForwardLine line;
    const auto entry = ParseAuditCsvLine(bytes.substr(start, end - start), kAuditColumns, &line.body);
    // The line parsed again must carry the seq that the replay gave it.
    if (!entry || entry->seq != seq) {
      local.error = texts[counted.file].name + ":" + std::to_string(counted.lineNumber) + ": cannot be read again";
      break;
    }
    line.entry = *entry;
    // The time is the body's first field, up to its first comma.
    line.time = line.body.substr(0, line.body.find(','));
    local.lines.push_back(std::move(line));
    ++expected;
  }
  return local;
}

// The fields follow the order of kCopyColumns, each followed by a comma, with the body last,
// ending the row with a newline.
std::string CopyCsvRow(std::string_view session, const ForwardLine& line) {
  const AuditEntry& e = line.entry;
  std::string row;
  const auto text = [&](std::string_view value) {
    AppendQuoted(row, value);
    row += ',';
  };
  const auto number = [&](std::optional<std::uint64_t> value) {
    AppendNumber(row, value);
    row += ',';
  };
  text(session);
  number(e.seq);
  text(line.time);
  text(e.peerAddress);
  // A port of 0 is sent as NULL.
  number(e.peerPort ? std::optional<std::uint64_t>(e.peerPort) : std::nullopt);
  text(e.candidateNumber);
  text(e.name);
  text(e.result);
  text(e.reason);
  text(e.detail);
  text(e.workstationSeat.room);
  text(e.workstationSeat.seat);
  text(e.assignedSeat.room);
  text(e.assignedSeat.seat);
  text(e.targetSeat.room);
  text(e.targetSeat.seat);
  text(e.actorAddress);
  number(e.revokesSeq);
  text(e.text);
  text(e.failedFile);
  number(e.failedDurableSeq);
  number(e.failedDurableBytes);
  text(e.digest);
  AppendQuoted(row, line.body);
  row += '\n';
  return row;
}

}  // namespace exam::forward
