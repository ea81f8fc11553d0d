// What the parts of the window layer share among themselves.
#pragma once

#include <windows.h>

#include "ui/Layer.h"

// The loaded entry whose top-level window this is, read from the window
// itself; null for any other window.
WindowEntry* EntryOfWindow(HWND topLevel);
// The entry and index of one of the layer's controls, read from its window
// (its top-level ancestor and its control id); {null, -1} for any other.
struct ControlSlot {
  WindowEntry* entry = nullptr;
  int index = -1;
};
ControlSlot SlotOfControl(HWND control);

// Index of a control of the entry by control number; 0 (and the window's own
// number) stands for the window itself; -1 when there is none.
int ControlIndex(const WindowEntry& entry, ControlNumber control);

void RaiseControlClick(WindowEntry& entry, int controlIndex);

// Creates the top-level window and its controls, all hidden. False when any
// of them could not be created; what was made is destroyed again.
bool CreateLoadedWindow(WindowEntry& entry, bool fullyModal);
// Window classes of the top-level windows and of every control kind.
void RegisterLayerClasses(HINSTANCE instance);

// Called by the window procedure of a top-level window.
void OnWindowCloseRequested(WindowEntry& entry);
void OnWindowDestroying(WindowEntry& entry);
void OnWindowDestroyed(WindowEntry& entry);

// Routes a child's WM_COMMAND notification to the event its kind raises.
void OnChildCommand(WPARAM wParam, LPARAM lParam);

HBITMAP LayerImage(int resourceId);
HBRUSH LayerTileBrush(int resourceId);
// Fills with the tiled image, or the button-face colour without one.
void FillBackground(HDC dc, const RECT& rect, int image);
