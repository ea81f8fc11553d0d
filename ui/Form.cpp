// The top-level windows of the layer: their class and window procedure, which
// binds each to its entry at WM_NCCREATE, their creation from a description
// with the controls in them, and the artwork they and their controls paint.
#include <windows.h>

#include <map>

#include "ui/ControlKinds.h"
#include "ui/Gdi.h"
#include "ui/Keyboard.h"
#include "ui/Layer.h"
#include "ui/LayerInternal.h"

namespace {

constexpr char kFormClass[] = "ExamForm";
// The program icon's resource id.
constexpr int kProgramIcon = 1;

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// Loaded bitmaps and the pattern brushes made from them, keyed by resource id and owned here, so
// each resource is loaded once; a failed load is kept as a null handle and not retried.
struct ImageCache {
  std::map<int, UniqueBitmap> bitmaps;
  std::map<int, UniqueBrush> brushes;
};

ImageCache& Images() {
  static ImageCache cache;
  return cache;
}

// The class every top-level window of the layer has; windows of other
// classes (message boxes, the hidden owner) carry no entry.
ATOM formClassAtom = 0;

// A window of this class gets its entry from the creation parameter, which CreateTopLevel sets to
// the entry's address, and keeps it in GWLP_USERDATA. Messages that come before WM_NCCREATE or
// after WM_NCDESTROY find no entry and go straight to DefWindowProcA.
LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* entry = static_cast<WindowEntry*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(entry));
    // Known from here on, so that messages sent during creation find it.
    entry->hwnd = window;
    return DefWindowProcA(window, message, wParam, lParam);
  }
  auto* entry = reinterpret_cast<WindowEntry*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!entry) return DefWindowProcA(window, message, wParam, lParam);

  switch (message) {
    // Tiles the window entry's image over the client area, or fills it with the button face
    // colour; returning 1 tells the system the background is erased.
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(window, &client);
      FillBackground(reinterpret_cast<HDC>(wParam), client, entry->design->controls[0].image);
      return 1;
    }
    case WM_COMMAND:
      OnChildCommand(wParam, lParam);
      return 0;
    // A control is remembered only if it lies inside this window. On activation a nonzero high
    // word means the window is minimized, and then no focus is restored. Returning 0 keeps
    // DefWindowProcA from giving the focus to the window itself.
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(window, focus)) entry->focusWhenDeactivated = focus;
      } else if (!HIWORD(wParam)) {
        RestoreFocus(*entry);
      }
      return 0;
    case WM_SETFOCUS:
      // The window itself only holds the focus when none of its controls can.
      PassFocusToControl(*entry);
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam internally, so the command is compared after
      // masking them; this catches a move from the system menu and a drag of the title bar alike.
      if ((wParam & 0xFFF0) == SC_MOVE && !entry->design->settings.movable) return 0;
      break;
    // Not passed on, since DefWindowProcA would destroy the window at once; OnWindowCloseRequested
    // raises the close query and destroys the window only if it is still loaded afterwards.
    case WM_CLOSE:
      OnWindowCloseRequested(*entry);
      return 0;
    case WM_DESTROY:
      OnWindowDestroying(*entry);
      return 0;
    // The user data is cleared first so that a message arriving during or after OnWindowDestroyed
    // finds no entry.
    case WM_NCDESTROY:
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      OnWindowDestroyed(*entry);
      return DefWindowProcA(window, message, wParam, lParam);
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A centred window ignores its described left and top: 800 pixels wide on a 1920-pixel screen
// gives x = (1920 - 800) / 2 = 560, and a window wider than the screen gets a negative x.
POINT WindowPosition(const ControlDescription& window, const WindowSettings& settings) {
  if (!settings.centred) return {window.left, window.top};
  return {(GetSystemMetrics(SM_CXSCREEN) - window.width) / 2,
          (GetSystemMetrics(SM_CYSCREEN) - window.height) / 2};
}

// The window starts hidden, as WS_VISIBLE is not in its style; null means creation failed.
HWND CreateTopLevel(WindowEntry& entry, bool fullyModal) {
  const ControlDescription& design = entry.design->controls[0];
  const WindowSettings& settings = entry.design->settings;
  DWORD style = WS_OVERLAPPED | WS_CLIPCHILDREN;
  // The window is a control of its own description: its disabled flag counts too.
  if (entry.description[0].disabled) style |= WS_DISABLED;
  if (settings.border) style |= WS_CAPTION | WS_THICKFRAME;
  if (settings.systemMenu) style |= WS_SYSMENU;
  if (settings.minimizeBox) style |= WS_MINIMIZEBOX;
  if (settings.maximizeBox) style |= WS_MAXIMIZEBOX;
  // An owned window gets no taskbar button, so both cases are owned by the hidden owner window.
  HWND owner = (fullyModal || settings.noTaskbarButton) ? Layer().hiddenOwner : nullptr;
  POINT place = WindowPosition(design, settings);

  // The entry's address becomes the parameter FormProc stores at WM_NCCREATE, so it has to stay
  // valid while the window exists.
  HWND window = CreateWindowExA(0, kFormClass, design.text, style, place.x, place.y, design.width,
                                design.height, owner, nullptr, Instance(), &entry);
  if (!window) return nullptr;
  if (!settings.border) {
    // The system gives every overlapped window a caption; a borderless one
    // takes it off again, so its window is exactly its client area.
    LONG_PTR current = GetWindowLongPtrA(window, GWL_STYLE);
    SetWindowLongPtrA(window, GWL_STYLE,
                      current & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME | WS_BORDER |
                                                       WS_DLGFRAME));
    // SWP_FRAMECHANGED makes the system recompute the frame after the style change, and the size
    // is set again so the frameless window keeps exactly the described width and height.
    SetWindowPos(window, nullptr, place.x, place.y, design.width, design.height,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (settings.topmost) {
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  if (settings.icon != kNoImage) {
    HICON icon = LoadIconA(Instance(), MAKEINTRESOURCEA(settings.icon));
    if (icon) SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  }
  // This only hides the menu choice; the WM_SYSCOMMAND check in FormProc blocks the move itself.
  if (!settings.movable) {
    if (HMENU menu = GetSystemMenu(window, FALSE)) DeleteMenu(menu, SC_MOVE, MF_BYCOMMAND);
  }
  return window;
}

}  // namespace

// The handle stays owned by the cache, so callers must not delete it; a resource that fails to
// load yields null now and on every later call.
HBITMAP LayerImage(int resourceId) {
  auto& bitmaps = Images().bitmaps;
  auto found = bitmaps.find(resourceId);
  if (found != bitmaps.end()) return found->second.Get();
  auto bitmap = static_cast<HBITMAP>(
      LoadImageA(Instance(), MAKEINTRESOURCEA(resourceId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  return bitmaps.emplace(resourceId, UniqueBitmap(bitmap)).first->second.Get();
}

HBRUSH LayerTileBrush(int resourceId) {
  auto& brushes = Images().brushes;
  auto found = brushes.find(resourceId);
  if (found != brushes.end()) return found->second.Get();
  HBITMAP bitmap = LayerImage(resourceId);
  HBRUSH brush = bitmap ? CreatePatternBrush(bitmap) : nullptr;
  return brushes.emplace(resourceId, UniqueBrush(brush)).first->second.Get();
}

void FillBackground(HDC dc, const RECT& rect, int image) {
  // Pattern brushes tile from the DC's origin, which is the top-left corner
  // of the window being painted.
  HBRUSH tile = image != kNoImage ? LayerTileBrush(image) : nullptr;
  if (tile) {
    SetBrushOrgEx(dc, 0, 0, nullptr);
    FillRect(dc, &rect, tile);
  } else {
    FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
  }
}

// The class atom is checked first so that the user data of windows of other classes is never read
// as an entry.
WindowEntry* EntryOfWindow(HWND topLevel) {
  if (!topLevel || !formClassAtom ||
      GetClassLongPtrA(topLevel, GCW_ATOM) != static_cast<ULONG_PTR>(formClassAtom)) {
    return nullptr;
  }
  return reinterpret_cast<WindowEntry*>(GetWindowLongPtrA(topLevel, GWLP_USERDATA));
}

// A control belongs to an entry only if its root is a layer window, its control id lies between 1
// and the last table index, and the handle stored at that index is this very window; anything
// else, the window itself included, gives an empty slot.
ControlSlot SlotOfControl(HWND control) {
  WindowEntry* entry = EntryOfWindow(GetAncestor(control, GA_ROOT));
  if (!entry || control == entry->hwnd) return {};
  int index = GetDlgCtrlID(control);
  if (index <= 0 || index >= static_cast<int>(entry->controlWindows.size()) ||
      entry->controlWindows[index] != control) {
    return {};
  }
  return {entry, index};
}

void RegisterLayerClasses(HINSTANCE instance) {
  if (formClassAtom) return;
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = FormProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kProgramIcon));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kFormClass;
  formClassAtom = RegisterClassExA(&windowClass);
  RegisterControlClasses(instance);
}

// Creates the window, then each control in description order; IsValidDescription puts every parent
// first, so a picture box exists before its children. A parent index of 0 or -1 means the window
// itself. On failure what was made is left for the caller to destroy.
bool CreateLoadedWindow(WindowEntry& entry, bool fullyModal) {
  const auto& controls = entry.design->controls;
  entry.controlWindows.assign(controls.size(), nullptr);
  // Cleared before resizing so that no slot keeps a value from an earlier load.
  entry.clients.clear();
  entry.clients.resize(controls.size());
  HWND window = CreateTopLevel(entry, fullyModal);
  if (!window) return false;
  entry.controlWindows[0] = window;
  for (std::size_t i = 1; i < controls.size(); ++i) {
    int parentIndex = ControlIndex(entry, controls[i].parent);
    HWND parent = parentIndex > 0 ? entry.controlWindows[parentIndex] : window;
    ControlSite site{entry, static_cast<int>(i), parent};
    HWND control = Behaviour(controls[i].kind).create(site);
    if (!control) return false;
    entry.controlWindows[i] = control;
  }
  return true;
}
