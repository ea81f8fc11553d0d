/*
 * Reads a session's audit files in the order given through one Replayer, which splits each file
 * into whole lines, checks the first line against the two known headers and hands every later line
 * to ReadLine. Typed lines count only with a seq above the last counted one, and their digest is
 * checked against the hash of the previous digest and the line's body, a chain that starts at the
 * session's name. A "continued" line naming a failed file drops the counted lines past that file's
 * durable end and resumes the chain from the last typed line left. DurableLogins then walks the
 * counted lines in order, adding accepted logins and removing revoked ones.
 */
#include "core/AuditReplay.h"

#include <algorithm>

#include "core/LegacyAuditLines.h"
#include "common/TextEncoding.h"

namespace exam {
namespace {

// files_ is a reference, so the vector must outlive Run; ReplayAuditFiles builds and runs the
// Replayer in one expression.
class Replayer {
 public:
  Replayer(std::string_view sessionName, const std::vector<AuditFileText>& files, LineHasher hash)
      : sessionName_(sessionName), files_(files), hash_(hash) {
    replay_.lastDigest = std::string(sessionName);
  }

  SessionReplay Run() && {
    // Files are read in the order handed in; a cut back only reaches files earlier in that order.
    for (std::size_t index = 0; index < files_.size(); ++index) ReadFile(index);
    return std::move(replay_);
  }

 private:
  void Problem(std::size_t file, std::size_t line, std::string text) {
    replay_.problems.push_back({files_[file].name, line, std::move(text)});
  }

  // Every file gets a ReplayedFile, even one with an unknown header. wholeBytes ends at the last
  // whole line: for the bytes of a known header followed by "A\nBC", wholeBytes stops after "A\n"
  // and "BC" is reported as 2 torn bytes.
  void ReadFile(std::size_t index) {
    const std::string_view bytes = files_[index].bytes;
    ReplayedFile& file = replay_.files.emplace_back();
    file.name = files_[index].name;
    file.size = bytes.size();
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < bytes.size();) {
      ++lineNumber;
      const std::size_t end = bytes.find('\n', at);
      if (end == std::string_view::npos) {
        Problem(index, lineNumber,
                "torn last line (" + std::to_string(bytes.size() - at) + " bytes without a line end), not counted");
        return;
      }
      // The line keeps its "\n": both header constants end in one, and the parser gets the line as
      // written.
      const std::string_view line = bytes.substr(at, end + 1 - at);
      at = end + 1;
      if (lineNumber == 1) {
        std::string_view header = line;
        // A UTF-8 BOM is skipped only for the comparison with the headers.
        if (header.starts_with(kUtf8Bom)) header.remove_prefix(kUtf8Bom.size());
        // Decided once per file: every later line of it is parsed with eight columns and skips the
        // seq and chain checks.
        file.legacy = header == kLegacyAuditCsvHeader;
        file.knownHeader = file.legacy || header == kAuditCsvHeader;
        file.wholeBytes = at;
        if (!file.knownHeader) {
          Problem(index, 1, "not an audit log header; the file is not read");
          return;
        }
        continue;
      }
      // Set before ReadLine, so an unreadable whole line still counts towards wholeBytes.
      file.wholeBytes = at;
      ReadLine(index, lineNumber, line, at);
    }
    // An empty file is one whose header never reached the disk: nothing in it counts.
    if (bytes.empty()) file.knownHeader = true;
  }

  // endOffset is the byte just after the line end, compared by CutBackFailedFile with the failed
  // file's durable byte count.
  void ReadLine(std::size_t file, std::size_t lineNumber, std::string_view line, std::uint64_t endOffset) {
    const bool legacy = replay_.files[file].legacy;
    std::string body;
    auto entry = ParseAuditCsvLine(line, legacy ? kLegacyAuditColumns : kAuditColumns, &body);
    if (!entry) {
      Problem(file, lineNumber, "unreadable line, not counted");
      return;
    }
    if (legacy) {
      replay_.lines.push_back({std::move(*entry), true, file, lineNumber, endOffset});
      return;
    }
    // The cut back runs before the seq check, so this line's seq is compared with the last seq
    // that survives the cut.
    if (entry->result == audit_result::kContinued && !entry->failedFile.empty()) {
      CutBackFailedFile(file, lineNumber, *entry);
    }
    // A repeated or lower seq is dropped and leaves lastSeq and lastDigest as they were.
    if (entry->seq <= replay_.lastSeq) {
      Problem(file, lineNumber,
              "seq " + std::to_string(entry->seq) + " repeats (the last line counted was " +
                  std::to_string(replay_.lastSeq) + "), not counted");
      return;
    }
    // A gap is only reported; the line still counts. With lastSeq 3 and seq 5, the problem reads
    // "seq jumps from 3 to 5" and lastSeq becomes 5.
    if (entry->seq != replay_.lastSeq + 1) {
      Problem(file, lineNumber,
              "seq jumps from " + std::to_string(replay_.lastSeq) + " to " + std::to_string(entry->seq));
    }
    // A broken digest is reported but the line counts, and its own digest becomes the next link,
    // so one altered line yields one problem rather than one at each line after it.
    if (hash_(ChainInput(replay_.lastDigest, body)) != entry->digest) {
      Problem(file, lineNumber, "broken chain: the digest does not follow from the line and the one before it");
    }
    replay_.lastSeq = entry->seq;
    replay_.lastDigest = entry->digest;
    replay_.lines.push_back({std::move(*entry), false, file, lineNumber, endOffset});
  }

  // Only what the failed file's last good sync covered counts: what was
  // written after it, there or in files between, may or may not have
  // reached the disk, and its logins were refused.
  void CutBackFailedFile(std::size_t file, std::size_t lineNumber, const AuditEntry& continuation) {
    // Stays equal to file when no earlier file matches; of several matches the last one wins. A
    // name matches exactly or as the tail of a path after "/" or "\".
    std::size_t failed = file;
    for (std::size_t index = 0; index < file; ++index) {
      if (files_[index].name == continuation.failedFile ||
          files_[index].name.ends_with("/" + continuation.failedFile) ||
          files_[index].name.ends_with("\\" + continuation.failedFile)) {
        failed = index;
      }
    }
    if (failed == file) {
      Problem(file, lineNumber, "names a failed file, " + continuation.failedFile + ", that is not before it");
      return;
    }
    // Without a recorded byte count the durable end is 0, so every counted line of the failed file
    // is dropped.
    const std::uint64_t durableBytes = continuation.failedDurableBytes.value_or(0);
    if (durableBytes > files_[failed].bytes.size()) {
      Problem(file, lineNumber,
              "the failed file " + continuation.failedFile + " is shorter than its durable end (byte " +
                  std::to_string(durableBytes) + ")");
    }
    // Counted lines of any later file, including earlier lines of this one, are past the durable
    // end, as are lines of the failed file that end after byte durableBytes.
    const auto past = [&](const ReplayedLine& line) {
      return line.file > failed || (line.file == failed && line.endOffset > durableBytes);
    };
    // Lines are stored in file and then offset order, so everything from the first line past the
    // end is dropped. With durableBytes 300 and lines of the failed file ending at 250 and 310,
    // the second one and all after it go.
    const auto first = std::find_if(replay_.lines.begin(), replay_.lines.end(), past);
    if (first != replay_.lines.end()) {
      const std::size_t count = static_cast<std::size_t>(replay_.lines.end() - first);
      Problem(first->file, first->lineNumber,
              std::to_string(count) + (count == 1 ? " line" : " lines") + " past the durable end of " +
                  continuation.failedFile + " (byte " + std::to_string(durableBytes) +
                  ") not counted: its sync failed");
      replay_.lines.erase(first, replay_.lines.end());
    }
    // The chain resumes from the last typed line still counted, or from seq 0 and the session's
    // name when none is.
    replay_.lastSeq = 0;
    replay_.lastDigest = sessionName_;
    for (auto line = replay_.lines.rbegin(); line != replay_.lines.rend(); ++line) {
      if (line->legacy) continue;
      replay_.lastSeq = line->entry.seq;
      replay_.lastDigest = line->entry.digest;
      break;
    }
    if (continuation.failedDurableSeq.value_or(0) != replay_.lastSeq) {
      Problem(file, lineNumber,
              "the failed file's durable end is seq " + std::to_string(continuation.failedDurableSeq.value_or(0)) +
                  ", but the last line counted before it is seq " + std::to_string(replay_.lastSeq));
    }
  }

  std::string sessionName_;
  const std::vector<AuditFileText>& files_;
  LineHasher hash_;
  SessionReplay replay_;
};

}  // namespace

// A line of 0 leaves out ":LINE": "a.csv:3: text" against "a.csv: text".
std::string ProblemText(const ReplayProblem& problem) {
  std::string text = problem.file;
  if (problem.line > 0) text.append(":").append(std::to_string(problem.line));
  return text.append(": ").append(problem.text);
}

SessionReplay ReplayAuditFiles(std::string_view sessionName, const std::vector<AuditFileText>& files,
                               LineHasher hash) {
  return Replayer(sessionName, files, hash).Run();
}

// seq and legacy are kept beside each login so that a revocation only removes logins of its own
// format; a revocation removes only logins read before it.
std::vector<LoggedLogin> DurableLogins(const SessionReplay& replay) {
  struct Login {
    LoggedLogin login;
    std::uint64_t seq = 0;
    bool legacy = false;
  };
  std::vector<Login> logins;
  for (const ReplayedLine& line : replay.lines) {
    const AuditEntry& entry = line.entry;
    if (entry.Accepted()) {
      logins.push_back({{entry.candidateNumber, entry.peerAddress, entry.time, entry.workstationSeat}, entry.seq,
                        line.legacy});
    } else if (entry.result == audit_result::kRevoked && !line.legacy && entry.revokesSeq) {
      // A typed revocation names the seq of the login it takes back.
      std::erase_if(logins, [&](const Login& login) { return !login.legacy && login.seq == *entry.revokesSeq; });
    } else if (const auto held = line.legacy ? LegacyRevokedLoginTime(entry) : std::nullopt) {
      std::erase_if(logins, [&](const Login& login) {
        return login.legacy && login.login.time == *held && login.login.candidateNumber == entry.candidateNumber;
      });
    }
  }
  // The surviving logins keep the order their lines were written in.
  std::vector<LoggedLogin> result;
  result.reserve(logins.size());
  for (Login& login : logins) result.push_back(std::move(login.login));
  return result;
}

}  // namespace exam
