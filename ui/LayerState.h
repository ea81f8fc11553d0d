// The window layer's own state, in one record that the layer owns: the table
// of windows with each one's live state, the event hold count and the modal
// window. The shell raises the hold count at shutdown and marks the main loop
// as started; nothing else outside ui/ writes here.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/Client.h"
#include "ui/Description.h"

// The property values a load starts from and a close returns to.
struct ControlValues {
  bool visible = false;
  bool disabled = false;
  std::string text;
};

struct DisabledWindow {
  HWND window = nullptr;
  bool wasEnabled = false;
};

struct WindowEntry {
  const WindowDescription* design = nullptr;
  std::vector<ControlValues> description;
  std::vector<ControlValues> savedValues;
  HWND hwnd = nullptr;
  bool fullyModal = false;
  bool firstShowPending = false;
  std::vector<DisabledWindow> disabledWindows;

  // Live state of a loaded window, indexed like design->controls; a control's
  // index is also its control id, so its window leads back to it.
  std::vector<HWND> controlWindows;
  std::vector<std::unique_ptr<Client>> clients;
  HWND focusWhenDeactivated = nullptr;
};

struct LayerState {
  std::vector<WindowEntry> windows;
  // While above 0 no event handler is called.
  std::int32_t eventHoldCount = 0;
  // The fully modal window whose nested loop is the innermost running one, or 0.
  WindowNumber modalWindow = 0;
  // Set when the main loop starts; only from then on does destroying the
  // last loaded window end it.
  bool mainLoopStarted = false;
  // The shell's hidden owner of windows that get no taskbar button.
  HWND hiddenOwner = nullptr;
};

LayerState& Layer();
