// The control kinds, one section each: window procedure where the kind has
// its own class, creation, and its row of the behaviour table at the end.
#include "ui/ControlKinds.h"

#include <memory>
#include <utility>

#include "ui/Client.h"
#include "ui/Gdi.h"
#include "ui/LayerInternal.h"

namespace {

// The class names used by CreateLabel and CreatePictureBox and registered by
// RegisterControlClasses.
constexpr char kLabelClass[] = "ExamLabel";
constexpr char kPictureBoxClass[] = "ExamPictureBox";

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// The fixed design of the control, as opposed to ValuesOf, the window's current values (disabled
// flag, text), which can change at run time.
const ControlDescription& DesignOf(const ControlSite& site) {
  return site.entry.design->controls[site.index];
}

const ControlValues& ValuesOf(const ControlSite& site) { return site.entry.description[site.index]; }

// WS_VISIBLE is never part of the style, so every control is created hidden.
DWORD CommonStyle(const ControlSite& site) {
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  if (ValuesOf(site).disabled) style |= WS_DISABLED;
  if (DesignOf(site).tabStop) style |= WS_TABSTOP;
  return style;
}

HMENU ControlId(const ControlSite& site) {
  // The control id is the index in the description, which SlotOfControl reads back through
  // GetDlgCtrlID. Index 0 is the window itself, so children get ids from 1.
  return reinterpret_cast<HMENU>(static_cast<INT_PTR>(site.index));
}

HWND CreateChild(const ControlSite& site, DWORD exStyle, const char* windowClass, const char* text,
                 DWORD style) {
  const ControlDescription& control = DesignOf(site);
  return CreateWindowExA(exStyle, windowClass, text, style, control.left, control.top,
                         control.width, control.height, site.parent, ControlId(site), Instance(),
                         nullptr);
}

// A stock font, shared and not owned, so it is never deleted.
HFONT GuiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// --- Label: paints its caption over its tiled background --------------------------

LRESULT CALLBACK LabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Erasing is skipped because WM_PAINT fills the whole client area through a buffer, which
    // avoids flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      ControlSlot slot = SlotOfControl(window);
      BufferedPaint paint(window);
      // No slot is found, for example, while the label is still being created and its window is
      // not yet recorded. It then gets a plain fill.
      if (!slot.entry) {
        FillBackground(paint.Dc(), paint.Client(), kNoImage);
        return 0;
      }
      const ControlDescription& label = slot.entry->design->controls[slot.index];
      FillBackground(paint.Dc(), paint.Client(), label.image);
      // Captions longer than 1023 characters are painted cut short.
      char text[1024];
      int length = GetWindowTextA(window, text, sizeof text);
      if (length > 0) {
        ScopedSelectObject font(paint.Dc(), GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(paint.Dc(), TRANSPARENT);
        SetTextColor(paint.Dc(), label.textColor);
        RECT area = paint.Client();
        // The format flags come from the design, so alignment and wrapping are per label.
        DrawTextA(paint.Dc(), text, length, &area, label.textFormat);
      }
      return 0;
    }
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

HWND CreateLabel(const ControlSite& site) {
  return CreateChild(site, 0, kLabelClass, ValuesOf(site).text.c_str(), CommonStyle(site));
}

// --- PicBox: a picture, and a container for other controls ------------------------

LRESULT CALLBACK PictureBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      ControlSlot slot = SlotOfControl(window);
      BufferedPaint paint(window);
      // The button face is laid down first, so the area an unstretched picture does not cover is
      // plain.
      FillRect(paint.Dc(), &paint.Client(), GetSysColorBrush(COLOR_BTNFACE));
      if (!slot.entry) return 0;
      const ControlDescription& box = slot.entry->design->controls[slot.index];
      // LayerImage can return null when the resource fails to load; the box then stays plain.
      HBITMAP picture = box.image != kNoImage ? LayerImage(box.image) : nullptr;
      if (!picture) return 0;
      BITMAP info{};
      GetObjectA(picture, sizeof info, &info);
      UniqueMemoryDc source(CreateCompatibleDC(paint.Dc()));
      // Declared after the memory DC, so the picture is deselected before the DC is deleted.
      ScopedSelectObject select(source.Get(), picture);
      const RECT& client = paint.Client();
      // A stretched picture is scaled to the client size. Otherwise it is drawn at its own size
      // from the top-left corner and clipped.
      if (box.stretchImage) {
        SetStretchBltMode(paint.Dc(), HALFTONE);
        StretchBlt(paint.Dc(), 0, 0, client.right, client.bottom, source.Get(), 0, 0,
                   info.bmWidth, info.bmHeight, SRCCOPY);
      } else {
        BitBlt(paint.Dc(), 0, 0, info.bmWidth, info.bmHeight, source.Get(), 0, 0, SRCCOPY);
      }
      return 0;
    }
    case WM_COMMAND:
      // Controls placed on a picture box notify it, not the window.
      OnChildCommand(wParam, lParam);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

HWND CreatePictureBox(const ControlSite& site) {
  // WS_CLIPCHILDREN keeps the box's painting from covering the controls placed on it.
  return CreateChild(site, 0, kPictureBoxClass, "", CommonStyle(site) | WS_CLIPCHILDREN);
}

// --- EditBox: the system's single-line edit control -------------------------------

// A single-line edit box must be at least one Chinese character of its font
// plus its two edges high.
int EditBoxHeight(HWND edit, int height) {
  WindowDc dc(edit);
  if (!dc) return height;
  // Undone before the DC is released: declared after it.
  ScopedSelectObject font(dc.Get(), GetStockObject(DEFAULT_GUI_FONT));
  SIZE character{};
  GetTextExtentPoint32A(dc.Get(), "汉", 2, &character);
  // With a character 16 pixels high and edges of 2, the minimum is 20: a designed height of 18
  // becomes 20, while 25 stays 25.
  int minimum = character.cy + 2 * GetSystemMetrics(SM_CYEDGE);
  return height < minimum ? minimum : height;
}

HWND CreateEditBox(const ControlSite& site) {
  const ControlDescription& control = DesignOf(site);
  HWND edit = CreateChild(site, WS_EX_CLIENTEDGE, "EDIT", ValuesOf(site).text.c_str(),
                          CommonStyle(site) | ES_LEFT | ES_AUTOHSCROLL);
  if (!edit) return nullptr;
  // FALSE asks for no redraw; the control is still hidden.
  SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GuiFont()), FALSE);
  // A limit of 0 lifts the edit control's default text limit to its maximum.
  SendMessageA(edit, EM_LIMITTEXT, 0, 0);
  int height = EditBoxHeight(edit, control.height);
  // The box only ever grows, and only in height; its width and place stay as designed.
  if (height != control.height) {
    SetWindowPos(edit, nullptr, 0, 0, control.width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return edit;
}

// Every other notification, such as a content change, raises nothing.
EventNumber EditBoxEvent(WORD code) {
  if (code == EN_SETFOCUS) return kEventFocusGained;
  if (code == EN_KILLFOCUS) return kEventFocusLost;
  return kNoEvent;
}

// --- Button: the system's push button, with a caption or a bitmap face -------------

HWND CreateButton(const ControlSite& site) {
  const ControlDescription& control = DesignOf(site);
  DWORD style = CommonStyle(site) | BS_CENTER | BS_VCENTER;
  style |= control.defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
  // With BS_BITMAP the face shows only the bitmap, not the caption.
  if (control.image != kNoImage) style |= BS_BITMAP;
  if (control.multiline) style |= BS_MULTILINE;
  HWND button = CreateChild(site, 0, "BUTTON", ValuesOf(site).text.c_str(), style);
  if (!button) return nullptr;
  SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(GuiFont()), FALSE);
  if (control.image != kNoImage) {
    // The bitmap stays owned by the image cache; the button only refers to it.
    SendMessageA(button, BM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(LayerImage(control.image)));
  }
  return button;
}

EventNumber ButtonEvent(WORD code) { return code == BN_CLICKED ? kEventClicked : kNoEvent; }

// Only the design flag is read here.
bool ButtonTakesEnter(const ControlDescription& control) { return control.defaultButton; }

// --- Client: no picture, a connection; its window only receives notifications -----

HWND CreateClient(const ControlSite& site) {
  const ControlDescription& control = DesignOf(site);
  // The notification window gets the designed rectangle, although it never shows.
  RECT place{control.left, control.top, control.left + control.width,
             control.top + control.height};
  // The Client uses site.index as its control id. If its window could not be made, the unique_ptr
  // destroys it on return and creation fails.
  auto client = std::make_unique<Client>(site.entry.design->number, control.number, site.parent,
                                         place, site.index);
  HWND notification = client->NotificationWindow();
  if (!notification) return nullptr;
  // entry.clients must already have a slot at site.index; the entry owns the Client from here on.
  site.entry.clients[site.index] = std::move(client);
  return notification;
}

// --- the table ------------------------------------------------------------------

constexpr ControlKindBehaviour kWindowBehaviour = {
    .raisesEvents = true, .text = TextProperty::Caption};
constexpr ControlKindBehaviour kLabelBehaviour = {
    .create = CreateLabel, .text = TextProperty::PaintedCaption};
// Its text is the live content, and its focus changes become events.
constexpr ControlKindBehaviour kEditBoxBehaviour = {
    .create = CreateEditBox, .raisesEvents = true, .eventOfNotification = EditBoxEvent,
    .text = TextProperty::Content};
constexpr ControlKindBehaviour kButtonBehaviour = {
    .create = CreateButton, .raisesEvents = true, .eventOfNotification = ButtonEvent,
    .text = TextProperty::Caption, .takesEnter = ButtonTakesEnter};
// A picture box raises no events of its own; it only passes on its children's notifications.
constexpr ControlKindBehaviour kPicBoxBehaviour = {.create = CreatePictureBox};
// A non-visual kind: its window is never shown, whatever the visible flag says.
constexpr ControlKindBehaviour kClientBehaviour = {
    .create = CreateClient, .raisesEvents = true, .visual = false};

}  // namespace

const ControlKindBehaviour& Behaviour(ControlKind kind) {
  switch (kind) {
    case ControlKind::Window: return kWindowBehaviour;
    case ControlKind::Label: return kLabelBehaviour;
    case ControlKind::EditBox: return kEditBoxBehaviour;
    case ControlKind::Button: return kButtonBehaviour;
    case ControlKind::PicBox: return kPicBoxBehaviour;
    case ControlKind::Client: return kClientBehaviour;
  }
  // Reached only for a value outside the enum; it gets the picture box row, which creates a plain
  // box and raises nothing.
  return kPicBoxBehaviour;
}

void RegisterControlClasses(HINSTANCE instance) {
  // Labels and picture boxes paint their whole area themselves: no background brush.
  for (auto [name, procedure] : {std::pair{kLabelClass, &LabelProc},
                                 std::pair{kPictureBoxClass, &PictureBoxProc}}) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    RegisterClassExA(&windowClass);
  }
  // The Client kind's notification class is registered with the others.
  Client::RegisterWindowClass(instance);
}
