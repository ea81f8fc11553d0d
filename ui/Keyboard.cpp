// The keyboard rules of the layer: a pure decision from the message, the
// modifiers, the focused control's wishes and the window's settings, and the
// live side that gathers those and carries the decision out.
#include "ui/Keyboard.h"

#include <algorithm>
#include <vector>

#include "ui/ControlKinds.h"
#include "ui/Layer.h"
#include "ui/LayerInternal.h"

// The checks run in order, so a disabled window or a focused control that wants the key wins over
// every shortcut. For example, Enter in an edit box, with enterMovesFocus off and an enabled
// default button present, gives ClickFirstDefault.
KeyAction DecideKeyAction(const KeyInput& input) {
  if (input.message < WM_KEYFIRST || input.message > WM_KEYLAST) return KeyAction::PassOn;
  if (!input.windowEnabled) return KeyAction::PassOn;
  if (input.focusWantsKey) return KeyAction::PassOn;
  // Only the key press itself acts; its release and characters go on as usual.
  // With no control focused the window gets its presses as system keys.
  if (input.message != WM_KEYDOWN && input.message != WM_SYSKEYDOWN) return KeyAction::PassOn;
  bool noModifier = !input.ctrl && !input.alt;
  switch (input.key) {
    case VK_TAB:
      if (!input.ctrl && !input.alt) {
        return input.shift ? KeyAction::FocusPrevious : KeyAction::FocusNext;
      }
      return KeyAction::PassOn;
    case VK_RETURN:
      // Shift+Enter, Ctrl+Enter and Alt+Enter all pass on.
      if (!noModifier || input.shift) return KeyAction::PassOn;
      if (input.focusIsEnabledDefaultButton) return KeyAction::ClickFocused;
      if (input.enterMovesFocus) return KeyAction::FocusNext;
      if (input.hasEnabledDefaultButton) return KeyAction::ClickFirstDefault;
      return KeyAction::PassOn;
    case VK_ESCAPE:
      if (noModifier && !input.shift && input.escCloses) return KeyAction::CloseWindow;
      return KeyAction::PassOn;
    default:
      return KeyAction::PassOn;
  }
}

namespace {

// Indices of eligible stops sorted by tab order; the stable sort keeps description order among
// equal tab orders. Tab orders 3, 1, 2 at indices 1 to 3 give 2, 3, 1.
std::vector<int> EligibleInTabOrder(std::span<const TabStop> stops) {
  std::vector<int> order;
  for (int i = 0; i < static_cast<int>(stops.size()); ++i) {
    if (stops[i].eligible) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return stops[a].tabOrder < stops[b].tabOrder; });
  return order;
}

}  // namespace

int FirstTabStop(std::span<const TabStop> stops) {
  std::vector<int> order = EligibleInTabOrder(stops);
  return order.empty() ? -1 : order.front();
}

// Forward takes the first eligible stop with a higher tab order and wraps to the lowest; backward
// is the mirror. With the orders above, Tab from index 2 (order 1) reaches index 3, and from index
// 1 (order 3) wraps to index 2.
int NextTabStop(std::span<const TabStop> stops, int current, bool forward) {
  std::vector<int> order = EligibleInTabOrder(stops);
  if (order.empty()) return -1;
  int size = static_cast<int>(order.size());
  if (current < 0 || current >= static_cast<int>(stops.size())) {
    return forward ? order.front() : order.back();
  }
  // The current control need not be eligible itself (a button that was just
  // disabled): the step is taken from its place in the tab order.
  int currentOrder = stops[current].tabOrder;
  if (forward) {
    for (int index : order) {
      if (stops[index].tabOrder > currentOrder) return index;
    }
    return order.front();
  }
  for (int i = size - 1; i >= 0; --i) {
    if (stops[order[i]].tabOrder < currentOrder) return order[i];
  }
  return order.back();
}

namespace {

// Slot 0, the window, stays ineligible, so no tab step ever returns it; eligibility reads the live
// windows, not the described flags.
std::vector<TabStop> CollectTabStops(const WindowEntry& entry) {
  const auto& controls = entry.design->controls;
  std::vector<TabStop> stops(controls.size());
  for (std::size_t i = 1; i < controls.size(); ++i) {
    HWND control = entry.controlWindows[i];
    stops[i].tabOrder = controls[i].tabOrder;
    stops[i].eligible = controls[i].tabStop && control && IsWindowVisible(control) &&
                        IsWindowEnabled(control);
  }
  return stops;
}

// The index of one of the entry's controls from its window, or -1.
int ControlIndexOf(const WindowEntry& entry, HWND window) {
  ControlSlot slot = SlotOfControl(window);
  return slot.entry == &entry ? slot.index : -1;
}

// The kind's takesEnter hook may be absent; an index of 0 or -1 gives false, so a focus outside
// the window's controls is never clicked.
bool IsEnabledDefaultButton(const WindowEntry& entry, int index) {
  if (index <= 0) return false;
  const ControlDescription& control = entry.design->controls[index];
  auto takesEnter = Behaviour(control.kind).takesEnter;
  HWND window = entry.controlWindows[index];
  return takesEnter && takesEnter(control) && window && IsWindowEnabled(window);
}

// The first in description order, not in tab order.
int FirstEnabledDefaultButton(const WindowEntry& entry) {
  for (std::size_t i = 1; i < entry.design->controls.size(); ++i) {
    if (IsEnabledDefaultButton(entry, static_cast<int>(i))) return static_cast<int>(i);
  }
  return -1;
}

// Asks the control as the dialog manager does, with a copy of the message as lParam; DLGC_WANTTAB
// counts only for Tab, so such a control still lets Enter and Esc through.
bool FocusWantsKey(HWND focus, const MSG& message) {
  if (!focus) return false;
  MSG copy = message;
  LRESULT code = SendMessageA(focus, WM_GETDLGCODE, message.wParam, reinterpret_cast<LPARAM>(&copy));
  if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return true;
  return message.wParam == VK_TAB && (code & DLGC_WANTTAB);
}

// With the focus on none of the entry's controls the step starts from -1, so Tab reaches the first
// stop and Shift+Tab the last.
void MoveFocus(WindowEntry& entry, bool forward) {
  std::vector<TabStop> stops = CollectTabStops(entry);
  int next = NextTabStop(stops, ControlIndexOf(entry, GetFocus()), forward);
  if (next > 0) SetFocus(entry.controlWindows[next]);
}

}  // namespace

// The saved handle must still be one of this entry's controls, since it may come from an earlier
// load, and must be visible and enabled.
bool PassFocusToControl(WindowEntry& entry) {
  HWND saved = entry.focusWhenDeactivated;
  int index = ControlIndexOf(entry, saved);
  if (index > 0 && IsWindowVisible(saved) && IsWindowEnabled(saved)) {
    SetFocus(saved);
    return true;
  }
  std::vector<TabStop> stops = CollectTabStops(entry);
  int first = FirstTabStop(stops);
  if (first <= 0) return false;
  SetFocus(entry.controlWindows[first]);
  return true;
}

void RestoreFocus(WindowEntry& entry) {
  if (!PassFocusToControl(entry)) SetFocus(entry.hwnd);
}

// The focused control is asked about the key only for presses in an enabled window, the only case
// in which DecideKeyAction reads the answer.
bool ApplyKeyboard(const MSG& message) {
  if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST || !message.hwnd) return false;
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  WindowEntry* entry = EntryOfWindow(root);
  if (!entry) return false;

  HWND focus = GetFocus();
  int focusIndex = ControlIndexOf(*entry, focus);
  const WindowSettings& settings = entry->design->settings;
  KeyInput input{
      .message = message.message,
      .key = message.wParam,
      .ctrl = GetKeyState(VK_CONTROL) < 0,
      .shift = GetKeyState(VK_SHIFT) < 0,
      // A system key says in its context bit whether Alt was down when it was pressed.
      .alt = GetKeyState(VK_MENU) < 0 ||
             (message.message == WM_SYSKEYDOWN && (message.lParam & (LPARAM{1} << 29))),
      .windowEnabled = IsWindowEnabled(root) != FALSE,
      .focusWantsKey = false,
      .focusIsEnabledDefaultButton = IsEnabledDefaultButton(*entry, focusIndex),
      .hasEnabledDefaultButton = FirstEnabledDefaultButton(*entry) > 0,
      .enterMovesFocus = settings.enterMovesFocus,
      .escCloses = settings.escCloses,
  };
  if (input.windowEnabled && (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN)) {
    input.focusWantsKey = FocusWantsKey(focus, message);
  }

  switch (DecideKeyAction(input)) {
    case KeyAction::PassOn:
      return false;
    case KeyAction::FocusNext:
      MoveFocus(*entry, true);
      return true;
    case KeyAction::FocusPrevious:
      MoveFocus(*entry, false);
      return true;
    case KeyAction::ClickFocused:
      // The bound click handler is raised directly, not through the button's own notification.
      RaiseControlClick(*entry, focusIndex);
      return true;
    case KeyAction::ClickFirstDefault:
      RaiseControlClick(*entry, FirstEnabledDefaultButton(*entry));
      return true;
    case KeyAction::CloseWindow:
      // Sent, not posted, so the close request runs through FormProc and OnWindowCloseRequested
      // before the key is reported consumed.
      SendMessageA(root, WM_CLOSE, 0, 0);
      return true;
  }
  return false;
}
