// exam-central's command line: each command's options, what is refused and
// why, and the centre's code and role name.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "central/CentralCommand.h"

namespace exam::central {
namespace {

using Action = CentralCommand::Action;

// Options may come before or after the centre code, as revoke-centre shows with its code first.
// The code comes back upper-cased ("bj-0101" becomes "BJ-0101"), while the other values, spaces
// and non-ASCII text included, are kept as given.
TEST(CentralCommandTest, ReadsEachCommandsOptions) {
  const CentralCommand init = ParseCentralCommand({"init", "--db", "service=exam"});
  EXPECT_EQ(init.action, Action::Init);
  EXPECT_EQ(init.db, "service=exam");

  const CentralCommand add =
      ParseCentralCommand({"add-centre", "--db", "dbname=x", "bj-0101", "--name", "北京一中考点", "--region", "北京",
                           "--contact", "王老师 13800000000", "--ca-cert", "ca.crt", "--ca-key", "ca.key", "--out",
                           "out"});
  EXPECT_EQ(add.action, Action::AddCentre) << add.error;
  EXPECT_EQ(add.code, "BJ-0101");
  EXPECT_EQ(add.name, "北京一中考点");
  EXPECT_EQ(add.region, "北京");
  EXPECT_EQ(add.contact, "王老师 13800000000");
  EXPECT_EQ(add.caCert, "ca.crt");
  EXPECT_EQ(add.caKey, "ca.key");
  EXPECT_EQ(add.outDir, "out");

  const CentralCommand revoke = ParseCentralCommand({"revoke-centre", "X1", "--db", "dbname=x"});
  EXPECT_EQ(revoke.action, Action::RevokeCentre) << revoke.error;
  EXPECT_EQ(revoke.code, "X1");

  // No arguments at all, or only --help, gives Help rather than Fail.
  EXPECT_EQ(ParseCentralCommand({}).action, Action::Help);
  EXPECT_EQ(ParseCentralCommand({"--help"}).action, Action::Help);
}

// Each case checks only that the error contains its fragment, so the message may add context
// around it. Options are checked per command: --name is unknown to init, and --crl is unknown to
// revoke-centre. The two "go together" cases show that --ca-cert, --ca-key and --out form one
// group: a certificate without its key, or both without --out, is refused alike.
TEST(CentralCommandTest, RefusesWhatIsNotACommand) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string_view error;
  };
  const Case cases[] = {
      {{"drop"}, "unknown command 'drop'"},
      {{"init"}, "'--db' is required"},
      {{"init", "--db"}, "'--db' needs a value"},
      {{"init", "--db", "a", "--db", "b"}, "'--db' given twice"},
      {{"init", "--db", "a", "X1"}, "unexpected argument 'X1'"},
      {{"init", "--db", "a", "--name", "n"}, "unknown option '--name'"},
      {{"add-centre", "--db", "a", "--name", "n"}, "which centre?"},
      {{"add-centre", "--db", "a", "X1"}, "'--name' is required"},
      {{"add-centre", "--db", "a", "X1", "X2", "--name", "n"}, "unexpected argument 'X2'"},
      {{"add-centre", "--db", "a", "X_1", "--name", "n"}, "centre code 'X_1'"},
      {{"add-centre", "--db", "a", "X1", "--name", "n", "--ca-cert", "c"}, "go together"},
      {{"add-centre", "--db", "a", "X1", "--name", "n", "--ca-cert", "c", "--ca-key", "k"}, "go together"},
      {{"revoke-centre", "--db", "a"}, "which centre?"},
      {{"revoke-centre", "--db", "a", "X1", "--crl", "f"}, "unknown option '--crl'"},
  };
  for (const Case& c : cases) {
    const CentralCommand command = ParseCentralCommand(c.arguments);
    std::string joined;
    // The arguments joined with spaces label each failure, so the failing case can be told apart.
    for (const auto argument : c.arguments) {
      joined += std::string(argument) + " ";
    }
    EXPECT_EQ(command.action, Action::Fail) << joined;
    EXPECT_NE(command.error.find(c.error), std::string::npos) << joined << "-> " << command.error;
  }
}

// Valid codes are letters, digits and hyphens, 1 to 32 characters long, with no hyphen at either
// end, and lower case is accepted. An underscore, a space, a quote, a non-ASCII letter or a 33rd
// character makes a code invalid.
TEST(CentralCommandTest, CentreCodesAndTheirRoles) {
  struct Case {
    std::string_view code;
    bool valid;
  };
  const Case cases[] = {
      {"A", true},
      {"bj-0101", true},
      {"0-9", true},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", true},  // 32
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", false},
      {"", false},
      {"-A", false},
      {"A-", false},
      {"A_B", false},
      {"A B", false},
      {"A\"B", false},
      {"北京", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidCentreCode(c.code), c.valid) << c.code;
  }
  // The role name is "centre_" followed by the code in lower case with hyphens turned to
  // underscores, so a 32-character code gives 7 + 32 = 39 bytes.
  EXPECT_EQ(CentreRoleName("BJ-0101"), "centre_bj_0101");
  // The longest code still makes a role name PostgreSQL keeps whole (63 bytes).
  EXPECT_LE(CentreRoleName("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345").size(), 63u);
}

}  // namespace
}  // namespace exam::central
