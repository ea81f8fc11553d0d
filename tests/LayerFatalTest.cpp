// The layer's and the shell's fatal errors, each in a child process that
// shows the box and ends with -1 without running its exit routine; and the
// exit routines of a normal shutdown: in order, each once.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/Shell.h"
#include "support/ChildProcess.h"
#include "support/PrefixConfig.h"
#include "support/ScreenCapture.h"
#include "support/Wait.h"
#include "support/WindowProbe.h"
#include "ui/Layer.h"

namespace {

using namespace support;

// -1 as a process exit code seen through a DWORD.
constexpr DWORD kFatalExitCode = 0xFFFFFFFF;
constexpr DWORD kTimeoutMs = 15000;

constexpr WindowNumber kF = 6001;
constexpr ControlNumber kFSelf = 6000;
constexpr ControlNumber kLabel = 6011;
constexpr ControlNumber kPicture = 6012;
constexpr ControlNumber kButton = 6013;
// kUnknown and kUnknownWindow appear in no description, so every lookup of them fails.
constexpr ControlNumber kUnknown = 6999;
constexpr WindowNumber kUnknownWindow = 9999;

// The window's own entry comes first and the three children name it as parent. The label and
// picture box are the kinds the RaiseEvent cases expect to be rejected.
constexpr ControlDescription kFControls[] = {
    {.kind = ControlKind::Window, .number = kFSelf, .name = "F", .width = 200, .height = 100},
    {.kind = ControlKind::Label, .number = kLabel, .name = "label", .parent = kFSelf,
     .width = 50, .height = 16, .text = "字"},
    {.kind = ControlKind::PicBox, .number = kPicture, .name = "picture", .parent = kFSelf,
     .top = 20, .width = 50, .height = 50},
    {.kind = ControlKind::Button, .number = kButton, .name = "button", .parent = kFSelf,
     .top = 80, .width = 50, .height = 16},
};
constexpr WindowDescription kFDescription = {.number = kF, .controls = kFControls};
constexpr const WindowDescription* kTable[] = {&kFDescription};

// Two controls with one number.
constexpr ControlDescription kDuplicateControls[] = {
    {.kind = ControlKind::Window, .number = 7000, .name = "D", .width = 200, .height = 100},
    {.kind = ControlKind::Label, .number = 7001, .name = "a", .parent = 7000},
    {.kind = ControlKind::Label, .number = 7001, .name = "b", .parent = 7000},
};
constexpr WindowDescription kDuplicateDescription = {.number = 7001, .controls = kDuplicateControls};
// A valid description paired with one whose two controls share number 7001, which InitializeShell
// is expected to refuse.
constexpr const WindowDescription* kInvalidTable[] = {&kFDescription, &kDuplicateDescription};

// `what` labels the trace, `call` runs inside the child, and `message` is the text expected after
// 错误信息.
struct FatalCase {
  const char* what;
  void (*call)();
  const char* message;
};

// Each call is expected to end the child. The "not loaded" cases use kF, which is in kTable but
// which the child never loads.
const FatalCase kCases[] = {
    {"ReadProperty, unknown window", [] { ReadProperty(kUnknownWindow, kFSelf, kPropertyVisible); },
     "未载入欲访问窗口组件所在的窗口"},
    {"WriteProperty, unknown window",
     [] { WriteProperty(kUnknownWindow, kFSelf, kPropertyDisabled, BoolValue(true)); },
     "未载入欲访问窗口组件所在的窗口"},
    {"ReadProperty 8, window not loaded", [] { ReadProperty(kF, kLabel, kPropertyText); },
     "指定窗口尚未载入"},
    {"WriteProperty 8, window not loaded",
     [] { WriteProperty(kF, kLabel, kPropertyText, TextValue("字")); }, "指定窗口尚未载入"},
    {"RaiseEvent, unknown window", [] { RaiseEvent(kUnknownWindow, 0, kEventCreated); },
     "未找到引发事件的窗口"},
    {"RaiseEvent, unknown control", [] { RaiseEvent(kF, kUnknown, kEventClicked); },
     "未找到引发事件的窗口组件"},
    {"RaiseEvent, a label", [] { RaiseEvent(kF, kLabel, kEventClicked); },
     "引发事件的窗口组件无效"},
    {"RaiseEvent, a picture box", [] { RaiseEvent(kF, kPicture, kEventClicked); },
     "引发事件的窗口组件无效"},
    {"LoadStartupWindow, unknown window", [] { LoadStartupWindow(kUnknownWindow); },
     "载入启动窗口失败"},
    {"InitializeShell, invalid table", [] { InitializeShell(kInvalidTable); },
     "载入窗口模板数据段出错!"},
};

// Set by each child mode before any routine that writes it is registered.
std::string recordPath;

// The file is reopened for each letter, so every letter written before the process ends stays on
// disk. If the file cannot be opened the letter is skipped, so no file at all means no routine
// ran.
void Record(char letter) {
  HANDLE file = CreateFileA(recordPath.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, &letter, 1, &written, nullptr);
  CloseHandle(file);
}
void RoutineA() { Record('A'); }
void RoutineB() { Record('B'); }
void RoutineC() { Record('C'); }

// arguments: case index, record file.
SUPPORT_CHILD_MODE(layer_fatal) {
  recordPath = arguments.at(1);
  // The table is installed before the case runs, so lookups of kF find its description. The
  // invalid-table case initializes a second time.
  InitializeShell(kTable);
  RegisterExitRoutine(RoutineA);
  kCases[std::stoul(arguments.at(0))].call();
  // 3 differs from both 0 and -1, so a call that fails to end the process shows up in the exit
  // code.
  return 3;  // the call did not end the process
}

// arguments: record file.
SUPPORT_CHILD_MODE(exit_routines) {
  recordPath = arguments.at(0);
  InitializeShell(kTable);
  RegisterExitRoutine(RoutineA);
  RegisterExitRoutine(RoutineB);
  // A is registered a second time. The expected record "ABC" shows that each routine runs once, at
  // the place of its first registration.
  RegisterExitRoutine(RoutineA);
  RegisterExitRoutine(RoutineC);
  ShutDownShell(0);
  // A second shutdown (the platform's at process end) calls none again.
  ShutDownShell(0);
  return 0;
}

// The parent's process id keeps runs apart, and the file is deleted first so a leftover from an
// earlier run cannot decide the result. A GetTempPathA failure is not checked.
std::string RecordFile(const std::string& name) {
  char folder[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  std::string path = std::string(folder) + "layer_fatal_test_" +
                     std::to_string(GetCurrentProcessId()) + "_" + name + ".txt";
  DeleteFileA(path.c_str());
  return path;
}

TEST(LayerFatalErrorTest, EachLookupErrorShowsItsMessageAndEndsWithMinusOne) {
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const FatalCase& c = kCases[i];
    SCOPED_TRACE(c.what);
    const std::string record = RecordFile(std::to_string(i));
    std::string arguments = std::to_string(i);
    arguments += ' ';
    // Quoted because the temporary folder may contain spaces.
    arguments += QuoteArgument(record);
    ChildProcess child = ChildProcess::StartSelf("layer_fatal", arguments);
    ASSERT_TRUE(child.Started()) << child.CommandLine() << ": error " << child.StartError();
    HWND box = WaitForMessageBox(child.Id(), "错误", kTimeoutMs);
    // A missing box is reported, and the loop goes on to the next case instead of stopping.
    if (!box) {
      ADD_FAILURE() << "no error box; exit code "
                    << (child.ExitCode() ? std::to_string(*child.ExitCode()) : "none") << "\n"
                    << DescribeWindows(child.Id()) << SaveScreenshot("layer_fatal.bmp");
      continue;
    }
    const std::string text = std::string("运行时出错!\r\n\r\n错误信息：") + c.message + "\r\n";
    // Retried until the timeout, since the text may not be in place when the box is first found.
    ExpectWithin(kTimeoutMs, [&] { EXPECT_EQ(MessageBoxText(box), text); });
    ASSERT_TRUE(PressMessageBoxButton(box, IDOK));
    EXPECT_EQ(child.WaitForExit(kTimeoutMs), kFatalExitCode);
    // RoutineA would have created the file, so its absence shows that no exit routine ran after
    // the fatal error.
    EXPECT_EQ(ReadFileBytes(record), std::nullopt) << "the exit routine ran";
    DeleteFileA(record.c_str());
  }
}

TEST(ExitRoutineTest, ShutdownCallsEachRoutineOnceInRegistrationOrder) {
  const std::string record = RecordFile("routines");
  ChildProcess child = ChildProcess::StartSelf("exit_routines", QuoteArgument(record));
  ASSERT_TRUE(child.Started()) << child.CommandLine();
  EXPECT_EQ(child.WaitForExit(kTimeoutMs), 0u);
  // One A, then B, then C: the duplicate A does not run again, and the second ShutDownShell adds
  // nothing.
  EXPECT_EQ(ReadFileBytes(record), "ABC");
  DeleteFileA(record.c_str());
}

}  // namespace
