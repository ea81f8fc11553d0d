// Properties of live controls and message boxes, in-process: texts read as
// fresh copies or the absent text, the absent caption, reads that follow the
// live window, and the style, title and result mapping of message boxes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/Memory.h"
#include "layer/LayerFixture.h"
#include "support/WindowProbe.h"
#include "ui/Layer.h"

namespace {

using namespace layertest;

constexpr WindowNumber kP = 4001;
constexpr ControlNumber kPSelf = 4000;
constexpr ControlNumber kLabel = 4011;
constexpr ControlNumber kEmptyEdit = 4012;
constexpr ControlNumber kFilledEdit = 4013;
constexpr ControlNumber kButton = 4014;

// The Window entry comes first and every other control names it as parent. The empty edit has no
// text, so it starts out as the absent text; the other three start with the texts the tests
// compare against.
constexpr ControlDescription kPControls[] = {
    {.kind = ControlKind::Window, .number = kPSelf, .name = "P", .width = 300, .height = 200,
     .text = "属性"},
    {.kind = ControlKind::Label, .number = kLabel, .name = "label", .parent = kPSelf,
     .left = 10, .top = 10, .width = 120, .height = 16, .text = "标签"},
    {.kind = ControlKind::EditBox, .number = kEmptyEdit, .name = "empty", .parent = kPSelf,
     .left = 10, .top = 40, .width = 120, .height = 20, .tabStop = true, .tabOrder = 0},
    {.kind = ControlKind::EditBox, .number = kFilledEdit, .name = "filled", .parent = kPSelf,
     .left = 10, .top = 70, .width = 120, .height = 20, .text = "内容", .tabStop = true,
     .tabOrder = 1},
    {.kind = ControlKind::Button, .number = kButton, .name = "button", .parent = kPSelf,
     .left = 10, .top = 100, .width = 80, .height = 24, .text = "按钮", .tabStop = true,
     .tabOrder = 2},
};
constexpr WindowDescription kPDescription = {.number = kP, .controls = kPControls};
constexpr const WindowDescription* kTable[] = {&kPDescription};

class PropertyTest : public LayerTest {
 protected:
  void SetUp() override {
    // Install comes before Load so that kP is described when it is loaded.
    LayerTest::SetUp();
    Install(kTable);
    Load(kP);
  }
};

TEST_F(PropertyTest, EditBoxContentIsAFreshTextOrTheAbsentText) {
  // An edit that holds no text reads as a null pointer, not as an empty string.
  EXPECT_EQ(ReadProperty(kP, kEmptyEdit, kPropertyText).text, nullptr);

  PropertyValue first = ReadProperty(kP, kFilledEdit, kPropertyText);
  PropertyValue second = ReadProperty(kP, kFilledEdit, kPropertyText);
  ASSERT_NE(first.text, nullptr);
  ASSERT_NE(second.text, nullptr);
  EXPECT_STREQ(first.text, "内容");
  // Each read allocates its own copy, so the two pointers differ and both are freed below.
  EXPECT_NE(first.text, second.text) << "not a fresh copy";
  EXPECT_FALSE(IsConstantData(first.text));
  FreeMemory(first.text);
  FreeMemory(second.text);

  // What the user typed is what is read, and emptying it gives the absent text.
  SetWindowTextA(ControlOf(kP, kEmptyEdit), "12345");
  EXPECT_EQ(ReadText(kP, kEmptyEdit), "12345");
  // Writing the absent text empties the control, and the emptied control reads back as absent
  // again.
  WriteProperty(kP, kFilledEdit, kPropertyText, TextValue(nullptr));
  EXPECT_EQ(WindowTextOf(ControlOf(kP, kFilledEdit)), "");
  EXPECT_EQ(ReadProperty(kP, kFilledEdit, kPropertyText).text, nullptr);
}

TEST_F(PropertyTest, LabelCaptionWrittenAsTheAbsentTextShowsAnEmptyLabel) {
  HWND label = ControlOf(kP, kLabel);
  // Pending paint is flushed first so the label has no update region. Otherwise the GetUpdateRect
  // check after the write would pass even if the write had not invalidated the label.
  UpdateWindow(WindowOf(kP));
  PumpPending();
  RECT update{};
  ASSERT_FALSE(GetUpdateRect(label, &update, FALSE));
  WriteProperty(kP, kLabel, kPropertyText, TextValue("新文字"));
  EXPECT_EQ(WindowTextOf(label), "新文字");
  EXPECT_EQ(ReadText(kP, kLabel), "新文字");
  // Painted again with the new text.
  EXPECT_TRUE(GetUpdateRect(label, &update, FALSE));

  // The absent text clears the caption to zero characters, but the label stays shown once pending
  // messages are handled.
  WriteProperty(kP, kLabel, kPropertyText, TextValue(nullptr));
  EXPECT_EQ(WindowTextOf(label), "");
  EXPECT_EQ(GetWindowTextLengthA(label), 0);
  EXPECT_EQ(ReadProperty(kP, kLabel, kPropertyText).text, nullptr);
  PumpPending();
  EXPECT_TRUE(IsWindowVisible(label));
}

TEST_F(PropertyTest, VisibleAndDisabledFollowTheLiveWindows) {
  HWND button = ControlOf(kP, kButton);
  WriteProperty(kP, kButton, kPropertyDisabled, BoolValue(true));
  EXPECT_FALSE(IsWindowEnabled(button));
  // Any value other than 0 is true.
  WriteProperty(kP, kButton, kPropertyVisible, PropertyValue{-7, nullptr});
  EXPECT_TRUE(IsWindowVisible(button));
  WriteProperty(kP, kButton, kPropertyVisible, BoolValue(false));
  EXPECT_FALSE(IsWindowVisible(button));

  // Reads ask the windows, whoever changed them.
  EnableWindow(button, TRUE);
  ShowWindow(button, SW_SHOW);
  EXPECT_FALSE(ReadBool(kP, kButton, kPropertyDisabled));
  EXPECT_TRUE(ReadBool(kP, kButton, kPropertyVisible));
  // A control of a hidden window is not visible either.
  WriteProperty(kP, kPSelf, kPropertyVisible, BoolValue(false));
  EXPECT_FALSE(ReadBool(kP, kButton, kPropertyVisible));
}

// --- message boxes ----------------------------------------------------------------

TEST(MessageBoxStyleTest, AddsTaskModalUnlessSystemModal) {
  struct Case {
    std::int32_t style;
    UINT passed;
  };
  // Worked: 48 | 0x2000 (MB_TASKMODAL) = 8240, and 64 | 0x2000 = 8256. MB_YESNO | MB_ICONQUESTION
  // is 0x24, which gives 0x2024. With MB_SYSTEMMODAL set the style passes unchanged, 0x1000 | 0x10
  // | 0x1 = 0x1011, and no 0x2000 is added.
  const Case cases[] = {
      {48, 8240},
      {64, 8256},
      {0, 0x2000},
      {MB_YESNO | MB_ICONQUESTION, 0x2024},
      {MB_SYSTEMMODAL, MB_SYSTEMMODAL},
      {MB_SYSTEMMODAL | MB_ICONERROR | MB_OKCANCEL, 0x1011},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageBoxStyle(c.style), c.passed) << "style " << c.style;
  }
}

TEST(MessageBoxResultTest, MapsEachButtonAndAnythingElseToZero) {
  // IDOK through IDNO map to 0 through 6 in that order. Every other result, including 0, -1 and
  // IDCLOSE, maps to 0, the same value as IDOK.
  const int cases[][2] = {
      {IDOK, 0},    {IDCANCEL, 1}, {IDABORT, 2}, {IDRETRY, 3},    {IDIGNORE, 4},
      {IDYES, 5},   {IDNO, 6},     {0, 0},       {IDCLOSE, 0},    {IDHELP, 0},
      {IDTRYAGAIN, 0}, {IDCONTINUE, 0}, {-1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MapMessageBoxResult(c[0]), c[1]) << "result " << c[0];
}

// Callback for EnumThreadWindows. Returning TRUE moves on to the next window. Returning FALSE
// stops at the first visible window of the dialog class, after its handle is stored in the HWND
// that context points to.
BOOL CALLBACK RememberVisibleMessageBox(HWND window, LPARAM context) {
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (lstrcmpA(name, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(context) = window;
  return FALSE;
}

// Looks only at the calling thread's top-level windows and gives nullptr when no visible box is
// open.
HWND FindThreadMessageBox() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), RememberVisibleMessageBox,
                    reinterpret_cast<LPARAM>(&found));
  return found;
}

struct BoxSeen {
  bool found = false;
  std::string title;
  std::string text;
  bool windowEnabled = true;
  int buttons = 0;
};

// Looks at the box from inside its own loop, then presses the button.
void AnswerBoxWhenShown(BoxSeen& seen, int button, int triesLeft = 100) {
  // Runs once After's delay has passed. While no box is shown it re-arms itself with one try
  // fewer, so it looks up to 101 times before giving up and leaving seen.found false. seen is
  // captured by reference and must outlive every pending callback.
  After(20, [&seen, button, triesLeft] {
    HWND box = FindThreadMessageBox();
    if (!box) {
      if (triesLeft > 0) AnswerBoxWhenShown(seen, button, triesLeft - 1);
      return;
    }
    seen.found = true;
    seen.title = WindowTextOf(box);
    seen.text = support::MessageBoxText(box);
    // Read while the box is still up; the test expects the task-modal box to have disabled the
    // thread's windows.
    seen.windowEnabled = IsWindowEnabled(FindWindowEntry(kP)->hwnd) != FALSE;
    seen.buttons = static_cast<int>(support::MessageBoxButtons(box).size());
    // Pressing a button closes the box, and that is what lets the blocked ShowMessageBox return.
    support::PressMessageBoxButton(box, button);
  });
}

TEST_F(PropertyTest, MessageBoxShowsTitleAndTextBlocksTheWindowsAndMapsTheAnswer) {
  struct Case {
    const char* text;
    std::int32_t style;
    const char* title;
    const char* shownTitle;
    int buttons;
    int press;
    int result;
  };
  // A null title shows the fixed title given in shownTitle. The result is the pressed button
  // passed through MapMessageBoxResult, so IDNO gives 6 and IDRETRY gives 3.
  const Case cases[] = {
      {"考生信息有误，请重新输入", 48, "登录失败", "登录失败", 1, IDOK, 0},
      {"已告知监考教师，请坐在原位耐心等待。", 64, "请耐心等待", "请耐心等待", 1, IDOK, 0},
      {"是否继续", MB_YESNO, nullptr, "信息：", 2, IDNO, 6},
      {"是否继续", MB_YESNOCANCEL, nullptr, "信息：", 3, IDCANCEL, 1},
      {"重试", MB_ABORTRETRYIGNORE, "标题", "标题", 3, IDRETRY, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Watchdog watchdog(10000);
    BoxSeen seen;
    // Armed before the call because ShowMessageBox does not return until a button is pressed. The
    // check then runs from inside the box's own message loop.
    AnswerBoxWhenShown(seen, c.press);
    int result = ShowMessageBox(c.text, c.style, c.title);
    ASSERT_TRUE(seen.found) << "no box appeared";
    EXPECT_EQ(seen.title, c.shownTitle);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_FALSE(seen.windowEnabled) << "task modal: the thread's windows are disabled";
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(IsWindowEnabled(WindowOf(kP)));
    EXPECT_FALSE(watchdog.Fired());
  }
}

}  // namespace
