// What differs from one kind of control to another, in one row per kind: how
// it is created, which events it raises, what its text property is, and what
// the keyboard rules do with it. The rest of the layer asks the row and never
// switches on the kind, so a new kind is a new row (and its enum value).
#pragma once

#include <windows.h>

#include <cstdint>

#include "ui/LayerState.h"

// What a kind's creation gets: the control's place in its window's entry and
// the window it is created in (the top-level window or a picture box).
struct ControlSite {
  WindowEntry& entry;
  int index;
  HWND parent;
};

// What property 8 is for a kind.
enum class TextProperty : std::uint8_t {
  None,
  // The live window text, not kept: an edit box's content.
  Content,
  // The window text, kept in the description so that a close reverts it.
  Caption,
  // The same, for a control that paints its own text: repainted at once.
  PaintedCaption,
};

struct ControlKindBehaviour {
  // Creates the control's window with the control id site.index; null on
  // failure. The window kind has none: the layer creates top-level windows.
  HWND (*create)(const ControlSite& site) = nullptr;
  // Whether events may be raised for it at all.
  bool raisesEvents = false;
  // The event raised by a WM_COMMAND notification code of its window, or kNoEvent.
  EventNumber (*eventOfNotification)(WORD code) = nullptr;
  // Shown and hidden by its visible flag; a non-visual control never shows.
  bool visual = true;
  TextProperty text = TextProperty::None;
  // Whether the Enter rule clicks it: an enabled push button of default style.
  bool (*takesEnter)(const ControlDescription& control) = nullptr;
};

const ControlKindBehaviour& Behaviour(ControlKind kind);

// Class registration of the kinds that have window classes of their own.
void RegisterControlClasses(HINSTANCE instance);
