/*
 * Checks the board's access helpers on their own. The helpers cover loopback host recognition,
 * generating random hex tokens and comparing them exactly, and splitting a request target into
 * percent-decoded segments. They also pick the token a request presents, from its Authorization
 * header or its query, and apply the cross-site check that board actions must pass. Action bodies
 * are read for one JSON text field under length and content rules. The token file is checked for
 * contents, owner-only permissions, persistence across loads and all-or-nothing writes. Files go
 * under names made unique by a fresh token or the process id, so runs do not collide.
 */
#include "board/BoardAccess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace exam {
namespace {

// Strings that merely begin like a loopback address, such as a longer host name or "1270.0.0.1",
// must be refused. The check is therefore not a prefix match.
TEST(BoardAccess, LoopbackHosts) {
  const struct {
    std::string_view host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},   {"127.1.2.3", true}, {"::1", true},           {"localhost", true},
      {"0.0.0.0", false},    {"10.0.0.1", false}, {"127.0.0.1.evil.example", false},
      {"127.evil.com", false}, {"", false},       {"1270.0.0.1", false},   {"exam-board.local", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

// Tokens are 32 lowercase hex characters, and two calls must differ.
TEST(BoardAccess, TokensAreRandomHexAndCompareExactly) {
  const std::string token = GenerateToken();
  EXPECT_EQ(token.size(), 32U);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(GenerateToken(), token);

  EXPECT_TRUE(TokensEqual(token, token));
  EXPECT_FALSE(TokensEqual(token, token.substr(0, 31)));
  EXPECT_FALSE(TokensEqual(token, token + "0"));
  EXPECT_FALSE(TokensEqual(token, ""));
  // Two empty strings compare unequal, so a server with no token configured admits no request by
  // token.
  EXPECT_FALSE(TokensEqual("", "")) << "no token configured accepts nothing";
  std::string changed = token;
  // Only the last character changes, so a comparison that stopped early would be caught.
  changed[31] = changed[31] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(TokensEqual(token, changed));
}

TEST(BoardAccess, TargetsAndPresentedTokens) {
  const struct {
    std::string_view target;
    std::string_view authorization;
    bool valid;
    std::string_view path;
    std::string_view token;
  } cases[] = {
      {"/", "", true, "/", ""},
      {"/api/state?token=abc", "", true, "/api/state", "abc"},
      {"/api/state?x=1&token=a%20b&y=2", "", true, "/api/state", "a b"},
      {"/api/state?token=abc", "Bearer xyz", true, "/api/state", "xyz"},
      {"/api/state", "bearer  xyz ", true, "/api/state", "xyz"},
      {"/api/state", "Basic eHl6", true, "/api/state", ""},
      {"/api/candidates/2024%30001/note", "", true, "/api/candidates/20240001/note", ""},
      {"/api/candidates/%E5%BC%A0/note", "", true, "/api/candidates/张/note", ""},
      {"/rooms/A%2FB%20%E6%A5%BC/", "", true, "/rooms/A/B 楼", ""},
      {"/api/candidates/%FF/note", "", false, "", ""},
      {"/api/%zz", "", false, "", ""},
      {"/api/%4", "", false, "", ""},
      {"/api/state?token=%", "", false, "", ""},
      {"api/state", "", false, "", ""},
      {"", "", false, "", ""},
  };
  // Cases show several rules. A Bearer header wins over a query token, and its scheme is matched
  // without case with its spaces trimmed. Basic credentials present nothing. Decoded text must be
  // valid UTF-8, and a bad or short escape anywhere, including in the query, makes the target
  // invalid.
  for (const auto& c : cases) {
    const RequestTarget target = ParseTarget(c.target);
    EXPECT_EQ(target.valid, c.valid) << c.target;
    if (!c.valid) continue;
    std::string path;
    // A decoded %2F stays inside its segment, so "A%2FB" is one segment even though the joined
    // path shows a slash. The root has no segments and joins to empty, hence the "/" below.
    for (const std::string& segment : target.segments) path += "/" + segment;
    EXPECT_EQ(path.empty() ? "/" : path, c.path) << c.target;
    EXPECT_EQ(PresentedToken(c.authorization, target), c.token) << c.target << " / " << c.authorization;
  }
}

TEST(BoardAccess, CrossSiteCheck) {
  const struct {
    std::string_view actionHeader;
    std::string_view origin;
    std::string_view host;
    bool passes;
  } cases[] = {
      {"1", "", "192.168.1.5:19731", true},
      {"1", "http://192.168.1.5:19731", "192.168.1.5:19731", true},
      {"1", "http://evil.example", "192.168.1.5:19731", false},
      {"1", "http://192.168.1.5:19731.evil.example", "192.168.1.5:19731", false},
      {"1", "https://192.168.1.5:19731", "192.168.1.5:19731", false},
      {"1", "null", "192.168.1.5:19731", false},
      {"", "http://192.168.1.5:19731", "192.168.1.5:19731", false},
      {"0", "", "192.168.1.5:19731", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PassesCrossSiteCheck(c.actionHeader, c.origin, c.host), c.passes) << c.actionHeader << " " << c.origin;
  }
}

TEST(BoardAccess, ActionTexts) {
  // The limit counts characters, not bytes. 200 of these three-byte characters (600 bytes) pass,
  // and 201 fail.
  const std::string twoHundredChinese = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "字";
    return text;
  }();
  const struct {
    std::string body;
    bool required;
    std::string_view text;
    bool fails;
  } cases[] = {
      {R"({"text":"按了信息有误，已举手"})", true, "按了信息有误，已举手", false},
      {R"({"text":")" + twoHundredChinese + R"("})", true, twoHundredChinese, false},
      {R"({"text":")" + twoHundredChinese + R"(字"})", true, "", true},
      {R"({"text":"line\nbreak"})", true, "", true},
      {R"({"text":"   "})", true, "", true},
      {R"({"text":42})", true, "", true},
      {R"({"note":"x"})", true, "", true},
      {R"(["text"])", true, "", true},
      {R"({"text":"x")", true, "", true},
      {"{\"text\":\"\xff\"}", true, "", true},
      {"", true, "", true},
      {"", false, "", false},
      {"{}", false, "", false},
      {R"({"text":null})", false, "", false},
      {R"({"text":""})", false, "", false},
  };
  // When the field is required, failures include a line break, only spaces, a non-string, a
  // missing key, a non-object, truncated JSON, invalid UTF-8 and an empty body. When it is not
  // required, an empty body, {}, null or "" give empty text with no error.
  for (const auto& c : cases) {
    const ActionText result = ReadActionText(c.body, "text", c.required);
    // A non-empty error is the only failure signal; text is checked only on success.
    EXPECT_EQ(!result.error.empty(), c.fails) << c.body << ": " << result.error;
    if (!c.fails) {
      EXPECT_EQ(result.text, c.text) << c.body;
    }
  }
}

TEST(BoardAccess, TheTokenFileIsPrivateAndKeepsItsTokenAcrossRestarts) {
  const auto directory = std::filesystem::temp_directory_path() / ("board-token-test-" + GenerateToken());
  std::filesystem::create_directories(directory);
  const auto file = directory / "board-token.txt";

  // The file holds "token=" on its first line and then each given URL on its own line. Loading it
  // again returns the same token rather than a new one.
  const std::string first = LoadOrCreateToken(file);
  WriteTokenFile(file, first, {"http://10.0.0.1:19731/?token=" + first});
  const std::string second = LoadOrCreateToken(file);
  EXPECT_EQ(second, first);

  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "token=" + first);
  std::getline(in, line);
  EXPECT_EQ(line, "http://10.0.0.1:19731/?token=" + first);
#ifndef _WIN32
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  // A file someone loosened by hand is narrowed again.
  ::chmod(file.c_str(), 0644);
  WriteTokenFile(file, first, {});
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
#endif
  std::filesystem::remove_all(directory);
}

TEST(BoardAccess, AnUnreadableOrEmptyTokenFileGivesANewToken) {
  const auto missing = std::filesystem::temp_directory_path() / ("no-such-dir-" + GenerateToken()) / "t.txt";
  // Loading does not fail on an unreadable path: it hands back a fresh 32-character token. Writing
  // to that path throws instead.
  EXPECT_EQ(LoadOrCreateToken(missing).size(), 32U);
  EXPECT_THROW(WriteTokenFile(missing, "x", {}), std::runtime_error);
}

#ifndef _WIN32
// A write that stops halfway (a full disk; here a file-size limit in a child
// process) leaves the token file as it was, never half of the new one: a
// half token would lock every invigilator out after the next restart.
TEST(BoardAccess, ATokenFileIsNeverLeftHalfWritten) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("exam-token-half-" + std::to_string(::getpid()) + ".txt");
  // The old contents are written before the limit is set, and at 39 bytes they are already over
  // the child's 10-byte limit.
  const std::string old = "token=" + std::string(32, 'a') + "\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << old;
  // The child ignores SIGXFSZ so that an over-limit write fails with an error instead of killing
  // it. It exits 0 only if WriteTokenFile threw. _exit skips the test framework's exit handling in
  // the forked copy.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      WriteTokenFile(path, std::string(32, 'b'), {"http://192.168.9.1:19731/?token=" + std::string(32, 'b')});
    } catch (const std::exception&) {
      ::_exit(0);  // refused, as it must be
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut-short write was not reported";
  std::ifstream in(path, std::ios::binary);
  const std::string now{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The refused write must leave the earlier bytes exactly as they were.
  EXPECT_EQ(now, old);
  std::filesystem::remove(path);
}
#endif

}  // namespace
}  // namespace exam
