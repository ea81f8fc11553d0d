// One candidate's journey for the demo (scripts/run.sh), against the exam
// server the demo started: a wrong ID-card number, the right one, 信息正确.
// After each step it writes STEP.ready in EXAM_DEMO_DIR and waits (a bounded
// time) for STEP.done, while the demo photographs the client's screen and the
// invigilators' board. Skipped unless EXAM_DEMO_PORT is set.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/ClientSession.h"
#include "support/Input.h"
#include "support/Wait.h"

namespace e2e {
namespace {

using support::WaitUntil;

class DemoJourney : public ClientSession {
 protected:
  void Step(const std::string& name) {
    std::ofstream(folder + name + ".ready") << "ready\n";
    const std::string done = folder + name + ".done";
    EXPECT_TRUE(WaitUntil([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 30000,
                          "the board photographed"));
  }

  std::string folder;
};

TEST_F(DemoJourney, OneCandidate) {
  const char* port = std::getenv("EXAM_DEMO_PORT");
  const char* directory = std::getenv("EXAM_DEMO_DIR");
  const char* candidate = std::getenv("EXAM_DEMO_CANDIDATE");
  const char* idCard = std::getenv("EXAM_DEMO_ID_CARD");
  if (!port || !directory || !candidate || !idCard) GTEST_SKIP() << "played by scripts/run.sh";
  folder = WindowsFolder(directory);

  StartClient(ConfigFor(static_cast<std::uint16_t>(std::atoi(port))));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(LoginControl(LoginWindow::登录按钮)) != FALSE; },
                        kReactTimeoutMs, "connected"));
  Sleep(500);
  Step("1-login");

  std::string wrongId = idCard;
  wrongId.back() = wrongId.back() == '0' ? '1' : '0';
  SubmitLogin(candidate, wrongId);
  ASSERT_TRUE(support::WaitForMessageBox(client.Id(), "登录失败", kReactTimeoutMs)) << Describe();
  Sleep(500);
  Step("2-wrong-id");
  DismissBox("登录失败");

  SubmitLogin(candidate, idCard);
  auto confirm = WaitForConfirmWindow();
  ASSERT_TRUE(confirm) << Describe();
  Sleep(500);
  Step("3-confirm");

  ASSERT_TRUE(support::ClickButton(ControlOf(confirm->hwnd, kConfirmWindowDescription, ConfirmWindow::按钮2)));
  ASSERT_TRUE(WaitForExamWindow()) << Describe();
  Sleep(500);
  Step("4-exam");
}

}  // namespace
}  // namespace e2e
