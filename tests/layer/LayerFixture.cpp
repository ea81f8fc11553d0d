/*
 * Runs the layer tests on one thread through a hidden message-only driver window. Post queues
 * steps that run in order on a custom message, After runs a step once on its own timer, and the
 * watchdog timer breaks stuck loops by cancelling message boxes, destroying loaded windows and
 * clearing the modal window. PumpPending and PumpUntil feed the thread's messages to
 * PumpOneMessage, so steps and the layer's windows advance together. SetUp and TearDown check that
 * the layer's hold count and modal window are back at zero, and TearDown drops leftover steps,
 * timers and messages so they cannot reach the next test.
 */
#include "layer/LayerFixture.h"

#include <deque>
#include <map>

#include "base/Memory.h"
#include "app/Shell.h"

namespace layertest {

namespace {

constexpr char kDriverClass[] = "LayerTestDriver";
constexpr UINT kRunStep = WM_APP + 1;
// Id 1 belongs to the watchdog; After's ids start at 100 so they do not collide with it.
constexpr UINT_PTR kWatchdogTimer = 1;

std::vector<const WindowDescription*> installed;
std::deque<std::function<void()>> postedSteps;
std::map<UINT_PTR, std::function<void()>> timedSteps;
UINT_PTR nextTimer = 100;
bool watchdogArmed = false;
bool watchdogFired = false;

BOOL CALLBACK EndMessageBox(HWND window, LPARAM) {
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (lstrcmpA(name, "#32770") == 0) {
    // Both commands are posted so the box ends whichever of the two buttons it has.
    PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    PostMessageA(window, WM_COMMAND, IDOK, 0);
  }
  return TRUE;
}

LRESULT CALLBACK DriverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunStep) {
    // A kRunStep with an empty queue does nothing.
    if (postedSteps.empty()) return 0;
    // The step is taken off the queue before it runs, so a step that posts or pumps cannot run
    // itself a second time.
    std::function<void()> step = std::move(postedSteps.front());
    postedSteps.pop_front();
    step();
    return 0;
  }
  if (message == WM_TIMER) {
    // Every timer is one-shot: it is killed on its first tick.
    KillTimer(window, wParam);
    if (wParam == kWatchdogTimer) {
      // A tick that arrives after the Watchdog was destroyed is ignored.
      if (!watchdogArmed) return 0;
      watchdogArmed = false;
      watchdogFired = true;
      ADD_FAILURE() << "watchdog: a loop did not end in time";
      EnumThreadWindows(GetCurrentThreadId(), EndMessageBox, 0);
      DestroyLoadedWindows();
      // A nested loop whose window went without ending it must not hang the test.
      Layer().modalWindow = 0;
      if (Layer().mainLoopStarted) PostQuitMessage(0);
      return 0;
    }
    auto found = timedSteps.find(wParam);
    if (found == timedSteps.end()) return 0;
    std::function<void()> step = std::move(found->second);
    timedSteps.erase(found);
    step();
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND Driver() {
  // Created on the first call only; the window is never shown.
  static HWND driver = [] {
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = DriverProc;
    cls.hInstance = GetModuleHandleA(nullptr);
    cls.lpszClassName = kDriverClass;
    RegisterClassExA(&cls);
    return CreateWindowExA(0, kDriverClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  }();
  return driver;
}

void SetShift(bool down) {
  BYTE keys[256];
  GetKeyboardState(keys);
  // The high bit marks a key as down; both entries are set so code reading either one sees shift,
  // in this thread's key state only.
  keys[VK_SHIFT] = keys[VK_LSHIFT] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

}  // namespace

void Post(std::function<void()> step) {
  postedSteps.push_back(std::move(step));
  PostMessageA(Driver(), kRunStep, 0, 0);
}

void After(DWORD delayMs, std::function<void()> step) {
  UINT_PTR id = nextTimer++;
  timedSteps[id] = std::move(step);
  SetTimer(Driver(), id, delayMs, nullptr);
}

void PumpPending(DWORD timeoutMs) {
  ULONGLONG start = GetTickCount64();
  MSG message;
  while (GetTickCount64() - start < timeoutMs) {
    // Peeking without removing first leaves a WM_QUIT for the loop that owns it, and an empty
    // queue returns at once instead of waiting.
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
    if (message.message == WM_QUIT) return;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) continue;
    if (message.message == WM_QUIT) {
      // A WM_QUIT removed by the second peek is posted again so the outer loop still sees it.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    PumpOneMessage(message);
  }
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    // The timeout is checked only between rounds, so the call can run up to about 210 ms past it.
    PumpPending(200);
    if (done()) return true;
    if (GetTickCount64() - start >= timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void PressKey(HWND target, UINT key, bool shift) {
  if (shift) SetShift(true);
  // The scan code goes in bits 16 to 23; the repeat count is 1, and the key-up also sets bits 30
  // and 31 for a release.
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC) & 0xFF) << 16;
  PostMessageA(target, WM_KEYDOWN, key, 1 | scan);
  PostMessageA(target, WM_KEYUP, key, 1 | scan | (LPARAM{1} << 30) | (LPARAM{1} << 31));
  PumpPending();
  // Shift is released only after the pump, so both posted messages are handled with shift down.
  if (shift) SetShift(false);
}

Watchdog::Watchdog(DWORD ms) {
  watchdogArmed = true;
  watchdogFired = false;
  SetTimer(Driver(), kWatchdogTimer, ms, nullptr);
}

Watchdog::~Watchdog() {
  watchdogArmed = false;
  KillTimer(Driver(), kWatchdogTimer);
}

bool Watchdog::Fired() const { return watchdogFired; }

void DestroyLoadedWindows() {
  for (const WindowDescription* design : installed) {
    WindowEntry* entry = FindWindowEntry(design->number);
    // Only windows from the installed table are destroyed.
    if (entry && IsLoaded(*entry)) DestroyWindow(entry->hwnd);
  }
}

std::string WindowTextOf(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

void LayerTest::SetUp() {
  Driver();
  Layer().mainLoopStarted = false;
  ASSERT_EQ(Layer().eventHoldCount, 0);
  ASSERT_EQ(Layer().modalWindow, 0u);
}

void LayerTest::TearDown() {
  DestroyLoadedWindows();
  EXPECT_FALSE(AnyWindowLoaded());
  // Whatever a failed test left behind must not reach the next one.
  postedSteps.clear();
  for (auto& [id, step] : timedSteps) KillTimer(Driver(), id);
  timedSteps.clear();
  MSG message;
  // Every pending message is dropped, WM_QUIT included.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  SetShift(false);
  Layer().mainLoopStarted = false;
  EXPECT_EQ(Layer().eventHoldCount, 0);
  EXPECT_EQ(Layer().modalWindow, 0u);
  // Both are reset even after a failed expectation so the next SetUp assertions hold.
  Layer().eventHoldCount = 0;
  Layer().modalWindow = 0;
}

void LayerTest::Install(std::span<const WindowDescription* const> table) {
  ASSERT_FALSE(AnyWindowLoaded());
  installed.assign(table.begin(), table.end());
  InitializeShell(table);
}

HWND LayerTest::WindowOf(WindowNumber window) {
  WindowEntry* entry = FindWindowEntry(window);
  return entry && IsLoaded(*entry) ? entry->hwnd : nullptr;
}

HWND LayerTest::ControlOf(WindowNumber window, ControlNumber control) {
  WindowEntry* entry = FindWindowEntry(window);
  if (!entry || !IsLoaded(*entry)) return nullptr;
  const auto& controls = entry->design->controls;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    // controlWindows is indexed in step with the design's controls.
    if (controls[i].number == control) return entry->controlWindows[i];
  }
  return nullptr;
}

bool LayerTest::Loaded(WindowNumber window) { return WindowOf(window) != nullptr; }

bool LayerTest::Close(WindowNumber window) {
  HWND hwnd = WindowOf(window);
  if (!hwnd) return false;
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
  return PumpUntil([&] { return !Loaded(window); });
}

void LayerTest::Load(WindowNumber window) {
  ASSERT_TRUE(LoadWindow(window, kNoParent, false)) << "window " << window;
}

bool LayerTest::ReadBool(WindowNumber window, ControlNumber control, PropertyNumber property) {
  return ReadProperty(window, control, property).boolean != 0;
}

std::string LayerTest::ReadText(WindowNumber window, ControlNumber control) {
  PropertyValue value = ReadProperty(window, control, kPropertyText);
  // A missing text is reported as "(absent)" to tell it from an empty one; the layer's copy is
  // freed after copying.
  if (!value.text) return "(absent)";
  std::string text = value.text;
  FreeMemory(value.text);
  return text;
}

}  // namespace layertest
