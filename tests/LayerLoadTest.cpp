// Loading windows in-process: what runs during creation, the order of the
// creation event and the first show, reloading a loaded window, properties
// reverting when a window closes, hidden windows staying loaded, and that a
// load and close leaves no GDI object behind.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Shell.h"
#include "layer/LayerFixture.h"
#include "screens/Screens.h"
#include "ui/Layer.h"

namespace {

using namespace layertest;

// --- window A: events of every kind, and controls whose states are written --

constexpr WindowNumber kA = 2001;
constexpr ControlNumber kASelf = 2000;
constexpr ControlNumber kFirstButton = 2011;
constexpr ControlNumber kSecondButton = 2012;
constexpr ControlNumber kShownLabel = 2013;
constexpr ControlNumber kHiddenLabel = 2014;
constexpr ControlNumber kEdit = 2015;
constexpr ControlNumber kPlainButton = 2017;

// Every default is the opposite of what the creation test expects, for example count 0 and
// holdCount -1. If the creation handler never runs, every check in that test fails.
struct CreationSeen {
  int count = 0;
  bool windowVisible = true;
  bool visibleRead = true;
  std::int32_t holdCount = -1;
  bool allControlsExist = false;
  bool shownLabelHasVisibleStyle = false;
  bool hiddenLabelHasVisibleStyle = true;
};
// These are globals because event handlers are plain functions with no arguments. LoadTest::SetUp
// resets them before each test.
CreationSeen seenA;
int firstButtonClicks = 0;
int createdB = 0;

// Snapshot taken from inside the creation event. Positions in controlWindows follow kAControls: 0
// is the window itself, 3 is the shown label and 4 is the hidden label. The hasVisibleStyle lambda
// reads the raw WS_VISIBLE style bit rather than IsWindowVisible, because the parent window is not
// shown yet at this point.
void OnACreated() {
  ++seenA.count;
  WindowEntry* entry = FindWindowEntry(kA);
  seenA.windowVisible = IsWindowVisible(entry->hwnd) != FALSE;
  seenA.visibleRead = ReadProperty(kA, kASelf, kPropertyVisible).boolean != 0;
  seenA.holdCount = Layer().eventHoldCount;
  seenA.allControlsExist = true;
  // Starts at 1 because entry 0 is the top-level window, whose existence the lookup of entry->hwnd
  // already relies on.
  for (std::size_t i = 1; i < entry->controlWindows.size(); ++i) {
    if (!IsWindow(entry->controlWindows[i])) seenA.allControlsExist = false;
  }
  auto hasVisibleStyle = [&](int index) {
    return (GetWindowLongA(entry->controlWindows[index], GWL_STYLE) & WS_VISIBLE) != 0;
  };
  seenA.shownLabelHasVisibleStyle = hasVisibleStyle(3);
  seenA.hiddenLabelHasVisibleStyle = hasVisibleStyle(4);
}

constexpr EventBinding kAEvents[] = {{.event = kEventCreated, .handler = OnACreated}};
constexpr EventBinding kFirstButtonEvents[] = {
    {.event = kEventClicked, .handler = [] { ++firstButtonClicks; }}};

// The order here matters. OnACreated and CreationHook index controlWindows by position in this
// array. The creation-order check also expects one created window per entry: the window first,
// then the six controls.
constexpr ControlDescription kAControls[] = {
    {.kind = ControlKind::Window, .number = kASelf, .name = "A", .width = 400, .height = 300,
     .text = "窗口甲", .events = kAEvents},
    {.kind = ControlKind::Button, .number = kFirstButton, .name = "first", .parent = kASelf,
     .left = 10, .top = 10, .width = 80, .height = 24, .text = "甲", .tabStop = true,
     .tabOrder = 0, .events = kFirstButtonEvents},
    {.kind = ControlKind::Button, .number = kSecondButton, .name = "second", .parent = kASelf,
     .left = 100, .top = 10, .width = 80, .height = 24, .text = "乙", .tabStop = true,
     .tabOrder = 1},
    {.kind = ControlKind::Label, .number = kShownLabel, .name = "shown", .parent = kASelf,
     .left = 10, .top = 50, .width = 120, .height = 16, .text = "原文"},
    {.kind = ControlKind::Label, .number = kHiddenLabel, .name = "hidden", .parent = kASelf,
     .left = 10, .top = 70, .width = 120, .height = 16, .text = "隐藏", .visible = false},
    {.kind = ControlKind::EditBox, .number = kEdit, .name = "edit", .parent = kASelf,
     .left = 10, .top = 90, .width = 120, .height = 20, .text = "预置", .tabStop = true,
     .tabOrder = 2},
    {.kind = ControlKind::Button, .number = kPlainButton, .name = "plain", .parent = kASelf,
     .left = 10, .top = 120, .width = 80, .height = 24, .text = "可用"},
};

constexpr WindowDescription kADescription = {.number = kA, .controls = kAControls};
// IsValidDescription is usable in a constant expression, so a malformed description fails the
// build instead of a test.
static_assert(IsValidDescription(kADescription));

constexpr WindowNumber kB = 2101;
constexpr EventBinding kBEvents[] = {{.event = kEventCreated, .handler = [] { ++createdB; }}};
constexpr ControlDescription kBControls[] = {
    {.kind = ControlKind::Window, .number = 2100, .name = "B", .width = 200, .height = 100,
     .events = kBEvents},
};
// B only counts its creations. It serves as a second top-level window to activate, and as a parent
// for A.
constexpr WindowDescription kBDescription = {
    .number = kB, .settings = {.centred = false}, .controls = kBControls};

constexpr const WindowDescription* kTable[] = {&kADescription, &kBDescription};

// SetUp clears the globals before Install, so counts left by an earlier test cannot satisfy this
// test's checks.
class LoadTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    seenA = {};
    firstButtonClicks = 0;
    createdB = 0;
    Install(kTable);
  }
};

// --- what happens while a window is built ----------------------------------

HHOOK creationHook = nullptr;
// injectedDuringCreation proves the hook actually fired the click. Without it, a zero click count
// could also mean nothing was tried.
bool injectedDuringCreation = false;
// createdAsChild holds one entry per window the hook saw being created, true when that window has
// the WS_CHILD style.
std::vector<bool> createdAsChild;

// Runs as each window of a load is created. When the second button is made,
// the first one already exists and is known to the layer: a click of it goes
// the whole real way (BM_CLICK, BN_CLICKED, the window's WM_COMMAND) to its
// handler, which must not run while the window is built.
LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam) {
  // HCBT_CREATEWND arrives before each window exists, with the CREATESTRUCT it will be built from.
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTA* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
    bool child = (create->style & WS_CHILD) != 0;
    createdAsChild.push_back(child);
    WindowEntry* entry = FindWindowEntry(kA);
    // For a child window, hMenu carries its control ID. The first button is addressed as ID 1
    // below, so ID 2 is taken as the second button. The size check guards index 1, and the null
    // check covers a slot that has been reserved but not yet filled.
    if (child && create->hMenu == reinterpret_cast<HMENU>(2) && entry->controlWindows.size() > 1) {
      HWND first = entry->controlWindows[1];
      if (first) {
        injectedDuringCreation = true;
        // The click is driven both by BM_CLICK and by a hand-made WM_COMMAND to the parent, so
        // neither route may reach the handler during the build.
        SendMessageA(first, BM_CLICK, 0, 0);
        SendMessageA(entry->hwnd, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED),
                     reinterpret_cast<LPARAM>(first));
      }
    }
  }
  // Passes every notification on, so other hooks on the thread still see it.
  return CallNextHookEx(creationHook, code, wParam, lParam);
}

TEST_F(LoadTest, NoHandlerRunsWhileTheWindowIsBeingBuilt) {
  injectedDuringCreation = false;
  createdAsChild.clear();
  // The hook is bound to this thread only, so only windows created by this thread's LoadWindow are
  // seen.
  creationHook = SetWindowsHookExA(WH_CBT, CreationHook, nullptr, GetCurrentThreadId());
  ASSERT_NE(creationHook, nullptr);
  bool loaded = LoadWindow(kA, kNoParent, false);
  // Unhooking comes before any ASSERT, so a failing assertion cannot leave the hook installed for
  // later tests.
  UnhookWindowsHookEx(creationHook);
  ASSERT_TRUE(loaded);

  ASSERT_TRUE(injectedDuringCreation) << "the hook never reached the second button";
  EXPECT_EQ(firstButtonClicks, 0) << "a click during creation reached its handler";
  // The top-level window comes first, then the controls.
  ASSERT_EQ(createdAsChild.size(), std::size(kAControls));
  EXPECT_FALSE(createdAsChild[0]);
  for (std::size_t i = 1; i < createdAsChild.size(); ++i) EXPECT_TRUE(createdAsChild[i]) << i;

  // A dropped event is not delivered later, and the same path works now.
  PumpPending();
  EXPECT_EQ(firstButtonClicks, 0);
  SendMessageA(ControlOf(kA, kFirstButton), BM_CLICK, 0, 0);
  EXPECT_EQ(firstButtonClicks, 1);
}

// --- device contexts the layer takes from windows ----------------------------

// Replaces one imported function for this program's own calls (the layer is
// linked into it, so its calls go through this import table), until destroyed.
class ImportPatch {
 public:
  // Resolves the real function's address, then walks the executable's import descriptors until one
  // with a zero Name. Within each descriptor it walks the bound thunks until a null entry, and
  // redirects the first slot holding that address. If GetProcAddress fails, original is null, the
  // loop never runs, and Applied stays false.
  ImportPatch(const char* module, const char* function, void* replacement) {
    void* original =
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(module), function));
    // GetModuleHandleA(nullptr) gives the executable's base. Only its import table is patched, so
    // calls made from inside other modules are not affected.
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; original && descriptor->Name; ++descriptor) {
      auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
      for (; thunk->u1.Function; ++thunk) {
        if (reinterpret_cast<void*>(thunk->u1.Function) == original) {
          slot_ = &thunk->u1.Function;
          original_ = thunk->u1.Function;
          Write(reinterpret_cast<decltype(original_)>(replacement));
          return;
        }
      }
    }
  }
  // Puts the saved address back only if a slot was actually patched.
  ~ImportPatch() {
    if (slot_) Write(original_);
  }
  // Copying is deleted because two copies would each restore the same slot.
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;
  bool Applied() const { return slot_ != nullptr; }

 private:
  using Slot = decltype(IMAGE_THUNK_DATA{}.u1.Function);
  // Import slots may sit in read-only pages. The slot is made writable for the store, then the
  // protection returned by the first VirtualProtect call is put back.
  void Write(Slot value) {
    DWORD protection = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
    *slot_ = value;
    VirtualProtect(slot_, sizeof *slot_, protection, &protection);
  }
  Slot* slot_ = nullptr;
  Slot original_ = 0;
};

// One record for each DC handed out through the patched GetDC: the font selected in it at that
// moment, and whether it has since been released.
struct WindowDcRecord {
  HDC dc = nullptr;
  HGDIOBJ fontWhenTaken = nullptr;
  bool released = false;
};
std::vector<WindowDcRecord> windowDcs;
std::vector<std::string> dcFaults;

// Searches from the newest record. A DC handle can be handed out again after a release, and the
// latest record is the one describing its current use.
WindowDcRecord* FindWindowDc(HDC dc) {
  for (auto it = windowDcs.rbegin(); it != windowDcs.rend(); ++it) {
    if (it->dc == dc) return &*it;
  }
  return nullptr;
}

// The real functions: a call by name from here would go through the patch again.
template <typename Function>
Function Real(const char* module, const char* function) {
  // Resolves the function through GetProcAddress rather than the import table, so the recorders
  // reach the system function even while the patch is in place.
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(module), function)));
}
// These are initialised during static initialisation, before any ImportPatch exists, so they
// always hold the unpatched addresses.
const auto realGetDC = Real<decltype(&GetDC)>("user32.dll", "GetDC");
const auto realReleaseDC = Real<decltype(&ReleaseDC)>("user32.dll", "ReleaseDC");
const auto realSelectObject = Real<decltype(&SelectObject)>("gdi32.dll", "SelectObject");

HDC WINAPI RecordingGetDC(HWND window) {
  HDC dc = realGetDC(window);
  if (dc) windowDcs.push_back({dc, GetCurrentObject(dc, OBJ_FONT), false});
  return dc;
}

// Only the first release of a recorded DC is checked. A font other than the one present at GetDC
// means the DC went back with another font still selected. DCs that were not taken through GetDC
// have no record and pass straight through.
int WINAPI RecordingReleaseDC(HWND window, HDC dc) {
  if (WindowDcRecord* record = FindWindowDc(dc); record && !record->released) {
    if (GetCurrentObject(dc, OBJ_FONT) != record->fontWhenTaken) {
      dcFaults.push_back("released with its font still selected");
    }
    record->released = true;
  }
  return realReleaseDC(window, dc);
}

// Selecting into a DC whose newest record is already released is recorded as a fault. An
// unrecorded DC is never flagged.
HGDIOBJ WINAPI RecordingSelectObject(HDC dc, HGDIOBJ object) {
  if (WindowDcRecord* record = FindWindowDc(dc); record && record->released) {
    dcFaults.push_back("object selected into a released DC");
  }
  return realSelectObject(dc, object);
}

TEST_F(LoadTest, WindowDcIsGivenBackWithItsOwnFontAndNotUsedAfterwards) {
  windowDcs.clear();
  dcFaults.clear();
  bool loaded = false;
  {
    // The patches live in this block, so all three are restored before the assertions below can
    // return early.
    ImportPatch getDc("user32.dll", "GetDC", reinterpret_cast<void*>(&RecordingGetDC));
    ImportPatch releaseDc("user32.dll", "ReleaseDC", reinterpret_cast<void*>(&RecordingReleaseDC));
    ImportPatch selectObject("gdi32.dll", "SelectObject",
                             reinterpret_cast<void*>(&RecordingSelectObject));
    // All three slots must be found. Otherwise the calls would bypass the recorders, and an empty
    // dcFaults would prove nothing.
    ASSERT_TRUE(getDc.Applied() && releaseDc.Applied() && selectObject.Applied());
    // The edit box's height is measured with its font in a DC of its own.
    loaded = LoadWindow(kA, kNoParent, false);
  }
  ASSERT_TRUE(loaded);
  ASSERT_FALSE(windowDcs.empty()) << "no window DC was taken while loading";
  // Every DC taken during the load must have gone back through ReleaseDC.
  for (const WindowDcRecord& record : windowDcs) EXPECT_TRUE(record.released);
  EXPECT_TRUE(dcFaults.empty()) << ::testing::PrintToString(dcFaults);
}

// While eventHoldCount is above zero, both RaiseEvent and a real BM_CLICK are dropped. Pumping
// after the count returns to zero shows that nothing was queued. After that, the same event runs
// its handler and RaiseEvent reports true.
TEST_F(LoadTest, EventsRaisedWhileHeldAreDroppedForGood) {
  Load(kA);
  ++Layer().eventHoldCount;
  EXPECT_FALSE(RaiseEvent(kA, kFirstButton, kEventClicked));
  SendMessageA(ControlOf(kA, kFirstButton), BM_CLICK, 0, 0);
  --Layer().eventHoldCount;
  PumpPending();
  EXPECT_EQ(firstButtonClicks, 0);
  EXPECT_TRUE(RaiseEvent(kA, kFirstButton, kEventClicked));
  EXPECT_EQ(firstButtonClicks, 1);
  // An event without a binding runs nothing and says so.
  EXPECT_FALSE(RaiseEvent(kA, kSecondButton, kEventClicked));
}

// During the creation event the window is neither shown nor reported visible, and events are not
// held (holdCount 0). The window is shown only after the handler returns.
TEST_F(LoadTest, CreationEventRunsOnceWithEverythingBuiltAndNothingShown) {
  Load(kA);
  EXPECT_EQ(seenA.count, 1);
  EXPECT_FALSE(seenA.windowVisible);
  EXPECT_FALSE(seenA.visibleRead);
  EXPECT_EQ(seenA.holdCount, 0);
  EXPECT_TRUE(seenA.allControlsExist);
  // Controls are shown or hidden before the event, by their own flags.
  EXPECT_TRUE(seenA.shownLabelHasVisibleStyle);
  EXPECT_FALSE(seenA.hiddenLabelHasVisibleStyle);

  // The first show happens after the creation event. Controls keep the visibility their
  // descriptions gave them.
  EXPECT_TRUE(IsWindowVisible(WindowOf(kA)));
  EXPECT_TRUE(IsWindowVisible(ControlOf(kA, kShownLabel)));
  EXPECT_FALSE(IsWindowVisible(ControlOf(kA, kHiddenLabel)));
  EXPECT_FALSE(ReadBool(kA, kHiddenLabel, kPropertyVisible));
}

// A reload, modal or not, must not create the window again, start a nested loop (modalWindow stays
// 0), or disable B. The Watchdog bounds the fully modal attempt in case it blocks. Re-activating B
// at the end of each pass makes the next pass's activation check meaningful.
TEST_F(LoadTest, LoadingALoadedWindowOnlyActivatesIt) {
  Load(kA);
  HWND a = WindowOf(kA);
  Load(kB);
  ASSERT_EQ(GetActiveWindow(), WindowOf(kB));

  for (bool fullyModal : {false, true}) {
    SCOPED_TRACE(fullyModal ? "fully modal" : "normal");
    Watchdog watchdog(5000);
    EXPECT_TRUE(LoadWindow(kA, kNoParent, fullyModal));
    EXPECT_EQ(WindowOf(kA), a);
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(seenA.count, 1);
    EXPECT_TRUE(IsWindowEnabled(WindowOf(kB))) << "a reload disabled another window";
    EXPECT_EQ(Layer().modalWindow, 0u);
    SetActiveWindow(WindowOf(kB));
  }

  // A minimised window is restored by the reload, again without a second creation event.
  ShowWindow(a, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(a));
  EXPECT_TRUE(LoadWindow(kA, kNoParent, false));
  EXPECT_FALSE(IsIconic(a));
  EXPECT_EQ(seenA.count, 1);
  // B's creation count of 1 shows that neither reload of A touched B.
  EXPECT_EQ(createdB, 1);
}

// An unknown number, an unloaded parent and an unknown parent are all refused. None of them leaves
// a window loaded, runs A's creation event, or leaves eventHoldCount raised. Once B is loaded, the
// same call with B as parent succeeds.
TEST_F(LoadTest, UnknownWindowOrUnloadedParentIsNotLoaded) {
  EXPECT_FALSE(LoadWindow(9999, kNoParent, false));
  EXPECT_FALSE(LoadWindow(kA, kB, false));
  EXPECT_FALSE(LoadWindow(kA, 9999, false));
  EXPECT_FALSE(AnyWindowLoaded());
  EXPECT_EQ(seenA.count, 0);
  EXPECT_EQ(Layer().eventHoldCount, 0);
  Load(kB);
  EXPECT_TRUE(LoadWindow(kA, kB, false));
  EXPECT_EQ(seenA.count, 1);
}

// --- properties written while loaded are gone after the close ----------------

TEST_F(LoadTest, WrittenPropertiesRevertWhenTheWindowCloses) {
  // Writes made while loaded change the live controls and the caption. They are checked directly
  // on the windows before the close.
  Load(kA);
  WriteProperty(kA, kPlainButton, kPropertyDisabled, BoolValue(true));
  WriteProperty(kA, kShownLabel, kPropertyText, TextValue("改写"));
  WriteProperty(kA, kShownLabel, kPropertyVisible, BoolValue(false));
  WriteProperty(kA, kHiddenLabel, kPropertyVisible, BoolValue(true));
  WriteProperty(kA, kASelf, kPropertyText, TextValue("新标题"));
  EXPECT_FALSE(IsWindowEnabled(ControlOf(kA, kPlainButton)));
  EXPECT_EQ(WindowTextOf(ControlOf(kA, kShownLabel)), "改写");
  EXPECT_EQ(WindowTextOf(WindowOf(kA)), "新标题");

  ASSERT_TRUE(Close(kA));
  // Read while not loaded: the description's values again.
  EXPECT_FALSE(ReadBool(kA, kPlainButton, kPropertyDisabled));
  EXPECT_TRUE(ReadBool(kA, kShownLabel, kPropertyVisible));
  EXPECT_FALSE(ReadBool(kA, kHiddenLabel, kPropertyVisible));

  // The reload is built from the description, not from the values written during the previous
  // load.
  Load(kA);
  EXPECT_TRUE(IsWindowEnabled(ControlOf(kA, kPlainButton)));
  EXPECT_EQ(WindowTextOf(ControlOf(kA, kShownLabel)), "原文");
  EXPECT_TRUE(IsWindowVisible(ControlOf(kA, kShownLabel)));
  EXPECT_FALSE(IsWindowVisible(ControlOf(kA, kHiddenLabel)));
  EXPECT_EQ(WindowTextOf(WindowOf(kA)), "窗口甲");
}

// Writes made while not loaded become the values the next load starts from, and they survive a
// close.
TEST_F(LoadTest, WritesWhileNotLoadedShapeTheNextLoadAndStay) {
  WriteProperty(kA, kPlainButton, kPropertyDisabled, BoolValue(true));
  WriteProperty(kA, kHiddenLabel, kPropertyVisible, BoolValue(true));
  EXPECT_TRUE(ReadBool(kA, kPlainButton, kPropertyDisabled));
  Load(kA);
  EXPECT_FALSE(IsWindowEnabled(ControlOf(kA, kPlainButton)));
  EXPECT_TRUE(IsWindowVisible(ControlOf(kA, kHiddenLabel)));
  // Values from before the load are what a close goes back to.
  WriteProperty(kA, kPlainButton, kPropertyDisabled, BoolValue(false));
  ASSERT_TRUE(Close(kA));
  EXPECT_TRUE(ReadBool(kA, kPlainButton, kPropertyDisabled));
}

// The same rule holds for the window's own disabled and visible flags. A window stored as not
// visible loads without being shown.
TEST_F(LoadTest, TheWindowsOwnFlagsWrittenWhileNotLoadedApplyAtTheNextLoad) {
  WriteProperty(kA, kASelf, kPropertyDisabled, BoolValue(true));
  WriteProperty(kA, kASelf, kPropertyVisible, BoolValue(false));
  Load(kA);
  ASSERT_TRUE(Loaded(kA));
  EXPECT_FALSE(IsWindowEnabled(WindowOf(kA)));
  EXPECT_TRUE(ReadBool(kA, kASelf, kPropertyDisabled));
  EXPECT_FALSE(IsWindowVisible(WindowOf(kA)));
  EXPECT_FALSE(ReadBool(kA, kASelf, kPropertyVisible));
  // Not shown at load: the first show comes with the property.
  WriteProperty(kA, kASelf, kPropertyVisible, BoolValue(true));
  EXPECT_TRUE(IsWindowVisible(WindowOf(kA)));
}

// --- hidden is still loaded ------------------------------------------------------

TEST_F(LoadTest, HiddenWindowStaysLoadedAndKeepsRaisingEvents) {
  // Hiding only hides. The window stays loaded, its controls keep existing, clicks and raised
  // events still run the handler (counts 1 then 2), and pumping does not unload it.
  Load(kA);
  HWND a = WindowOf(kA);
  WriteProperty(kA, kASelf, kPropertyVisible, BoolValue(false));
  EXPECT_FALSE(IsWindowVisible(a));
  EXPECT_FALSE(ReadBool(kA, kASelf, kPropertyVisible));
  EXPECT_TRUE(Loaded(kA));
  EXPECT_TRUE(IsWindow(ControlOf(kA, kFirstButton)));

  SendMessageA(ControlOf(kA, kFirstButton), BM_CLICK, 0, 0);
  EXPECT_EQ(firstButtonClicks, 1);
  EXPECT_TRUE(RaiseEvent(kA, kFirstButton, kEventClicked));
  EXPECT_EQ(firstButtonClicks, 2);
  PumpPending();
  EXPECT_TRUE(Loaded(kA));

  WriteProperty(kA, kASelf, kPropertyVisible, BoolValue(true));
  EXPECT_TRUE(IsWindowVisible(a));
  EXPECT_EQ(WindowOf(kA), a);
  // Showing it again reuses the same HWND and does not repeat the creation event.
  EXPECT_EQ(seenA.count, 1);
}

// --- the real confirmation window ---------------------------------------------

constexpr const WindowDescription* kConfirmTable[] = {&kConfirmWindowDescription};

// This fixture installs only kConfirmWindowDescription, from the screens module.
class ConfirmWindowTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    Install(kConfirmTable);
  }
};

// The description loads 开始考试按钮 disabled. Enabling it and disabling 按钮1 while loaded are both
// undone by the close, and the reload shows the description's states on the live control as well.
TEST_F(ConfirmWindowTest, StartButtonIsDisabledAgainAfterAReload) {
  using W = ConfirmWindow;
  Load(W::number);
  EXPECT_TRUE(ReadBool(W::number, W::开始考试按钮, kPropertyDisabled));
  WriteProperty(W::number, W::开始考试按钮, kPropertyDisabled, BoolValue(false));
  WriteProperty(W::number, W::按钮1, kPropertyDisabled, BoolValue(true));
  EXPECT_FALSE(ReadBool(W::number, W::开始考试按钮, kPropertyDisabled));
  ASSERT_TRUE(Close(W::number));
  Load(W::number);
  EXPECT_TRUE(ReadBool(W::number, W::开始考试按钮, kPropertyDisabled));
  EXPECT_FALSE(ReadBool(W::number, W::按钮1, kPropertyDisabled));
  EXPECT_FALSE(IsWindowEnabled(ControlOf(W::number, W::开始考试按钮)));
}

// Live GDI objects of this process. Wine's GetGuiResources is a stub that
// answers 0, so there the process's own GDI handle table, which Wine keeps
// at the documented place in the PEB, is counted instead.
std::optional<unsigned> GdiObjectCount() {
  // A nonzero answer from GetGuiResources is returned as it stands. Only a zero falls through to
  // counting the handle table.
  SetLastError(0);
  DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (counted != 0) return counted;
#ifdef _WIN64
  // Layout of one entry in the table; the static_assert keeps it at 24 bytes so the indexing below
  // steps over whole entries.
  struct HandleEntry {
    std::uint64_t object;
    std::uint32_t owner;
    std::uint16_t unique;
    std::uint8_t type;
    std::uint8_t flags;
    std::uint64_t user;
  };
  static_assert(sizeof(HandleEntry) == 24);
  constexpr std::size_t kHandleCount = 0x10000;
  using QueryProcess = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  // If ntdll has no such export or the query fails, there is no count, and the caller skips the
  // test.
  if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic,
                      nullptr) != 0) {
    return std::nullopt;
  }
  auto* peb = reinterpret_cast<const char*>(basic.PebBaseAddress);
  // Reads the table pointer stored at that offset from the PEB. A null pointer means there is no
  // table to count.
  auto* table = *reinterpret_cast<const HandleEntry* const*>(peb + 0xF8);
  if (!table) return std::nullopt;
  unsigned live = 0;
  // An entry whose type byte is nonzero counts as a live object. All kHandleCount entries are
  // scanned.
  for (std::size_t i = 0; i < kHandleCount; ++i) {
    if (table[i].type != 0) ++live;
  }
  return live;
#else
  // On 32-bit builds there is no fallback, so a zero from GetGuiResources skips the test.
  return std::nullopt;
#endif
}

// Loads without a modal loop, forces a synchronous repaint of every child, pumps, then closes
// through WM_CLOSE and pumps until nothing is loaded. Its ASSERTs only return from this helper,
// which is why the caller checks HasFatalFailure.
void LoadPaintAndClose() {
  using W = ConfirmWindow;
  ASSERT_TRUE(LoadWindow(W::number, kNoParent, false));
  HWND window = FindWindowEntry(W::number)->hwnd;
  // Every label and picture box paints through its off-screen buffer.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PumpPending();
  PostMessageA(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([] { return !AnyWindowLoaded(); }));
}

TEST_F(ConfirmWindowTest, LoadingAndClosingTwentyTimesKeepsTheGdiObjectCount) {
  std::optional<unsigned> probe = GdiObjectCount();
  // GTEST_SKIP returns from the test, so the dereferences below only run when a count is
  // available.
  if (!probe) GTEST_SKIP() << "no way to count GDI objects in this build";
  // The first load fills the layer's image cache, which lives as long as the
  // process.
  LoadPaintAndClose();
  // The baseline is taken after the warm-up load, so objects that live for the whole process are
  // already included.
  const unsigned before = *GdiObjectCount();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    LoadPaintAndClose();
    // Stops at the first failed cycle instead of repeating it twenty times.
    if (HasFatalFailure()) return;
  }
  const unsigned after = *GdiObjectCount();
  // A drop in the count is accepted; only growth fails.
  EXPECT_LE(after, before) << "GDI objects grew from " << before << " to " << after;
  // The measure does see a single new object.
  HDC screen = GetDC(nullptr);
  HBITMAP extra = CreateCompatibleBitmap(screen, 8, 8);
  // The screen DC is already held before `after` is compared, so the single bitmap must raise the
  // count by exactly one. This shows the counter reacts to a real change.
  EXPECT_EQ(*GdiObjectCount(), after + 1);
  DeleteObject(extra);
  ReleaseDC(nullptr, screen);
}

}  // namespace
