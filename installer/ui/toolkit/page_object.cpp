// Page objects: data, input, painting, own windows and the two packers.
#include "installer/ui/toolkit/page_object.h"

#include <algorithm>

#include "installer/ui/toolkit/window_class.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/controls.h"

namespace NorvaleInstaller {

// Keeps a tree of widgets, lays them out, paints them and routes their input. Layout requests,
// repaint requests and commands climb from child to parent up to the root, while sizes, painting
// and pointer events go down through children_. A packer measures its visible children, then gives
// each a position and a size, and taking a size runs that child's own Arrange. Own windows come
// from a separate call, CreateWindows, which needs a host window from the root. A new widget is
// enabled but hidden, so it has to be shown before packers or Paint count it.
PageObject::PageObject(PageObject* parent) : parent_(parent) {
  if (parent_ != nullptr) parent_->children_.push_back(this);
  RecreateFont();
}

PageObject::~PageObject() {
  font_.reset();
  // Each child unlinks itself from this widget while it is destroyed.
  while (!children_.empty()) delete children_.back();
  // Without this the parent would keep a dangling pointer, and the loop in its destructor, which
  // ends when children_ is empty, would delete the same child again.
  if (parent_ != nullptr) parent_->RemoveChild(this);
  if (own_window_ != nullptr) {
    // Cleared before DestroyWindow, which sends messages to the window procedure while this object
    // is half destroyed; the procedure then finds null and leaves the widget alone.
    SetWindowLongPtrW(own_window_, GWLP_USERDATA, 0);
    DestroyWindow(own_window_);
    own_window_ = nullptr;
  }
  text_.clear();
  // Drops the pointers and leaves the images themselves undeleted, so whoever set them still has
  // to keep and free them.
  images_.clear();
}

HWND PageObject::HostWindow() { return parent_ != nullptr ? parent_->HostWindow() : nullptr; }

void PageObject::CreateWindows() {
  CreateOwnWindow();
  for (PageObject* child : children_) child->CreateWindows();
}

void PageObject::Show() {
  flags_ |= kVisible;
  LayoutChanged();
  Invalidate();
  OnShown();
}

void PageObject::Hide() {
  // Hover and press go too, or the widget would come back looking hot: OnMouseLeave returns early
  // on a hidden widget and could not clear them later.
  flags_ &= ~(kVisible | kHovered | kPressed);
  LayoutChanged();
  Invalidate();
  OnHidden();
}

void PageObject::Invalidate() {
  // Each widget on the way up tests its own flag, so freezing one ancestor silences the repaint
  // requests of its whole subtree.
  if (parent_ != nullptr && !IsFrozen()) parent_->Invalidate();
}

// Stops requests, not painting, and thawing asks for no repaint by itself; a caller that needs one
// calls Invalidate afterwards.
void PageObject::SetFrozen(bool frozen) { frozen_.store(frozen, std::memory_order_relaxed); }

void PageObject::Paint(Gdiplus::Graphics* graphics) {
  if (!IsVisible()) return;
  if (Gdiplus::Image* background = GetImage(kBackgroundImage)) {
    // The background keeps its own pixel size whatever the widget's size is, while the face below
    // is stretched to the assigned rectangle.
    graphics->DrawImage(background, x_, y_, 0, 0, static_cast<INT>(background->GetWidth()),
                        static_cast<INT>(background->GetHeight()), Gdiplus::UnitPixel);
  }
  Gdiplus::Image* face = GetImage(kFaceImage);
  if ((flags_ & kHovered) != 0 && GetImage(kHoverFaceImage) != nullptr) face = GetImage(kHoverFaceImage);
  // Tested after hover so that the pressed face wins when both flags are set; a missing image
  // leaves the earlier choice standing.
  if ((flags_ & kPressed) != 0 && GetImage(kPressedFaceImage) != nullptr) face = GetImage(kPressedFaceImage);
  if (face != nullptr) {
    graphics->DrawImage(face, Gdiplus::Rect(x_, y_, assigned_width_, assigned_height_), 0, 0,
                        static_cast<INT>(face->GetWidth()), static_cast<INT>(face->GetHeight()), Gdiplus::UnitPixel);
  }
  if ((flags_ & kFocused) != 0) {
    // A frame just inside the widget in its text's colour, as a dialog's
    // focused button shows.
    Gdiplus::Pen pen{Gdiplus::Color(text_color_)};
    // A widget 40 high gets an inset of 4, one 15 high gets the minimum of 2. The extra 1 is taken
    // off because DrawRectangle also draws the pixel at x + width: at height 40 the frame is 31
    // high and runs from y + 4 to y + 35.
    const int inset = std::max(2, assigned_height_ / 10);
    graphics->DrawRectangle(&pen, x_ + inset, y_ + inset, assigned_width_ - 2 * inset - 1, assigned_height_ - 2 * inset - 1);
  }
  if (!text_.empty()) {
    Gdiplus::Font font(font_family_, static_cast<Gdiplus::REAL>(font_size_), Gdiplus::FontStyleRegular,
                       static_cast<Gdiplus::Unit>(font_unit_));
    Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(x_ + left_margin_), static_cast<Gdiplus::REAL>(y_ + top_margin_),
                          static_cast<Gdiplus::REAL>(assigned_width_ - right_margin_ - left_margin_),
                          static_cast<Gdiplus::REAL>(assigned_height_ - bottom_margin_ - top_margin_));
    Gdiplus::StringFormat format(0, 0);
    format.SetLineAlignment(static_cast<Gdiplus::StringAlignment>(vertical_alignment_));
    format.SetAlignment(static_cast<Gdiplus::StringAlignment>(horizontal_alignment_));
    Gdiplus::SolidBrush brush(Gdiplus::Color((flags_ & kHovered) != 0 ? hover_text_color_ : text_color_));
    graphics->DrawString(text_.c_str(), -1, &font, layout, &format, &brush);
  }
  // Children come last, so they cover their parent's images and text, and later siblings cover
  // earlier ones. A hidden widget has returned above, which hides its subtree as well.
  for (PageObject* child : children_) child->Paint(graphics);
}

void PageObject::OnTick() {
  if (!IsVisible()) return;
  for (PageObject* child : children_) child->OnTick();
}

void PageObject::CaptureMouse(PageObject* widget) {
  if (parent_ != nullptr) parent_->CaptureMouse(widget);
}

void PageObject::ReleaseMouse(PageObject* widget) {
  if (parent_ != nullptr) parent_->ReleaseMouse(widget);
}

void PageObject::SetValue(int value) { value_ = value; }
int PageObject::GetValue() { return value_; }

void PageObject::SetText(const std::u16string& text) {
  text_ = text;
  if (own_window_ != nullptr) SetWindowTextW(own_window_, text_.c_str());
  LayoutChanged();
}

std::u16string PageObject::GetText() { return text_; }

// A fixed size wins, and -1 means none was set; the widget then reports what its packer last
// assigned, which is 0 before the first layout.
int PageObject::Width() { return fixed_width_ != -1 ? fixed_width_ : assigned_width_; }

int PageObject::Height(int) { return fixed_height_ != -1 ? fixed_height_ : assigned_height_; }

void PageObject::Arrange() {}

void PageObject::LayoutChanged() {
  if (parent_ != nullptr) parent_->LayoutChanged();
}

void PageObject::OnCommand(int code, int id) {
  for (PageObject* child : children_) child->OnCommand(code, id);
}

// Only stores the place. A packer's children keep their old coordinates until its Arrange runs,
// which is why the packers set the position before the size.
void PageObject::SetPosition(int x, int y) {
  x_ = x;
  y_ = y;
}

// Lets enter and leave skip the repaint for widgets that look the same either way.
bool PageObject::HoverChangesLook() const {
  return GetImage(kHoverFaceImage) != nullptr || hover_text_color_ != text_color_;
}

// Meant to be called again while the pointer moves inside: the flag changes once, but each call
// sorts the children anew into those under the pointer and those it has left.
void PageObject::OnMouseEnter(int x, int y) {
  if (!IsVisible()) return;
  if ((flags_ & kHovered) == 0) {
    flags_ |= kHovered;
    if (HoverChangesLook()) Invalidate();
  }
  for (PageObject* child : children_) {
    if (child->HitTest(x, y)) {
      child->OnMouseEnter(x, y);
    } else {
      child->OnMouseLeave();
    }
  }
}

void PageObject::OnMouseLeave() {
  if (!IsVisible()) return;
  if ((flags_ & kHovered) != 0) {
    flags_ &= ~kHovered;
    if (HoverChangesLook()) Invalidate();
  }
  for (PageObject* child : children_) child->OnMouseLeave();
}

int PageObject::OnMouseDown(int x, int y, int argument) {
  if (!IsVisible()) return 0;
  // Children are asked first, and the first non-zero id ends the search. A child whose id is 0
  // counts as not having taken the press, so the next sibling or this widget may still act.
  for (PageObject* child : children_) {
    if (!child->HitTest(x, y)) continue;
    if (int result = child->OnMouseDown(x, y, argument)) return result;
  }
  // Mode 0 sends its command on the press itself, whatever the argument; mode 1 waits for the
  // release and reacts only to argument 0.
  if (click_mode_ == 0) {
    BubbleCommand(id_, argument);
    return id_;
  }
  if (click_mode_ == 1 && argument == 0) {
    // The focus follows the press.
    if (tab_stop_ && own_window_ != nullptr) SetFocus(own_window_);
    flags_ |= kPressed;
    if (GetImage(kPressedFaceImage) != nullptr) Invalidate();
    // With the capture the release reaches this widget even outside its rectangle, so the pressed
    // look can be undone.
    CaptureMouse(this);
  }
  return id_;
}

int PageObject::OnMouseUp(int x, int y) {
  ReleaseMouse(this);
  if (!IsVisible()) return 0;
  if (click_mode_ == 1 && (flags_ & kPressed) != 0) {
    flags_ &= ~kPressed;
    if (GetImage(kPressedFaceImage) != nullptr) Invalidate();
    // Releasing outside the rectangle cancels the click: the press is cleared above, but no
    // command is sent.
    if (HitTest(x, y)) BubbleCommand(id_, 0);
  }
  for (PageObject* child : children_) {
    if (int result = child->OnMouseUp(x, y)) return result;
  }
  return id_;
}

void PageObject::OnCaptureGained() {}
void PageObject::OnCaptureLost() {}

void PageObject::OnShown() {
  // Visibility depends on the ancestors too, so showing a widget under a hidden parent keeps its
  // window hidden. The walk goes on into the children because their answer may have changed with
  // this one.
  if (own_window_ != nullptr) ShowWindow(own_window_, IsEffectivelyVisible() ? SW_SHOW : SW_HIDE);
  for (PageObject* child : children_) child->OnShown();
}

void PageObject::OnHidden() {
  if (own_window_ != nullptr) ShowWindow(own_window_, IsEffectivelyVisible() ? SW_SHOW : SW_HIDE);
  for (PageObject* child : children_) child->OnHidden();
}

void PageObject::SetId(int id) {
  id_ = id;
  if (own_window_ != nullptr) SetWindowLongPtrW(own_window_, GWLP_ID, id_);
}

int PageObject::GetId() { return id_; }

// The id stays that of the widget where the command began; only the root, which has no parent,
// handles it.
void PageObject::BubbleCommand(int id, int argument) {
  if (parent_ != nullptr) {
    parent_->BubbleCommand(id, argument);
  } else {
    HandleCommand(id, argument);
  }
}

void PageObject::HandleCommand(int, int) {}

// Sets the flag and asks for layout and repaint as Show and Hide do, but calls neither OnShown nor
// OnHidden.
void PageObject::SetVisible(bool visible) {
  if (visible) {
    flags_ |= kVisible;
  } else {
    flags_ &= ~(kVisible | kHovered | kPressed);
  }
  LayoutChanged();
  Invalidate();
}

void PageObject::SetTabStop(bool tab_stop) {
  tab_stop_ = tab_stop;
  if (own_window_ == nullptr) return;
  const LONG style = GetWindowLongW(own_window_, GWL_STYLE);
  SetWindowLongW(own_window_, GWL_STYLE, tab_stop ? style | static_cast<LONG>(WS_TABSTOP) : style & ~static_cast<LONG>(WS_TABSTOP));
}

void PageObject::SetFocused(bool focused) {
  // No change, no repaint.
  if (((flags_ & kFocused) != 0) == focused) return;
  flags_ = focused ? flags_ | kFocused : flags_ & ~kFocused;
  Invalidate();
}

void PageObject::SetEnabled(bool enabled) {
  if (enabled) {
    flags_ |= kEnabled;
  } else {
    flags_ &= ~kEnabled;
  }
}

PageObject* PageObject::Root() {
  PageObject* w = this;
  while (w->parent_ != nullptr) w = w->parent_;
  return w;
}

// The flag of top itself is not looked at, so a hidden root does not make its descendants count as
// hidden. If top is not this widget or one of its ancestors, the answer is false.
bool PageObject::IsVisibleUpTo(const PageObject* top) const {
  for (const PageObject* w = this; w != nullptr; w = w->parent_) {
    if (w == top) return true;
    if (!w->IsVisible()) return false;
  }
  return false;
}

bool PageObject::IsEffectivelyVisible() { return IsVisibleUpTo(Root()); }

void PageObject::SetLayoutFlags(int flags) {
  layout_flags_ = flags;
  LayoutChanged();
}

// Sizes come down from a packer, so this arranges the contents and does not call LayoutChanged,
// which would send a new request up in the middle of a layout.
void PageObject::AssignWidth(int width) {
  assigned_width_ = width;
  Arrange();
}

void PageObject::AssignHeight(int height) {
  assigned_height_ = height;
  Arrange();
}

void PageObject::SetMargins(int left, int right, int top, int bottom) {
  left_margin_ = left;
  right_margin_ = right;
  top_margin_ = top;
  bottom_margin_ = bottom;
  Arrange();
}

// A fixed size changes what the parent measures, so the request goes up the tree; -1 removes the
// fixed size again.
void PageObject::SetWidth(int width) {
  fixed_width_ = width;
  LayoutChanged();
}

void PageObject::SetHeight(int height) {
  fixed_height_ = height;
  LayoutChanged();
}

void PageObject::SetFontSize(int size) {
  font_size_ = size;
  RecreateFont();
}

void PageObject::SetFontUnit(int unit) {
  font_unit_ = unit;
  RecreateFont();
}

void PageObject::SetFontFamily(const char16_t* family) {
  font_family_ = family;
  RecreateFont();
}

void PageObject::RecreateFont() {
  font_.reset();
  auto font = std::make_unique<Gdiplus::Font>(font_family_, static_cast<Gdiplus::REAL>(font_size_),
                                              Gdiplus::FontStyleRegular, static_cast<Gdiplus::Unit>(font_unit_));
  // A font GDI+ could not make is left absent; text is then measured without one.
  if (font->GetLastStatus() == Gdiplus::Ok) font_ = std::move(font);
}

namespace {
Gdiplus::ARGB OpaqueColor(int red, int green, int blue) {
  // Alpha is full and each part is cut to eight bits: 0x12, 0x34, 0x56 give 0xFF123456, and a red
  // of 256 becomes 0.
  return 0xFF000000u + static_cast<Gdiplus::ARGB>(red & 0xFF) * 65536u + static_cast<Gdiplus::ARGB>(green & 0xFF) * 256u +
         static_cast<Gdiplus::ARGB>(blue & 0xFF);
}
}  // namespace

// Sets the hover colour as well, so a different hover colour has to be set after this call.
void PageObject::SetTextColor(int red, int green, int blue) { text_color_ = hover_text_color_ = OpaqueColor(red, green, blue); }

void PageObject::SetHoverTextColor(int red, int green, int blue) { hover_text_color_ = OpaqueColor(red, green, blue); }

void PageObject::SetImage(int role, Gdiplus::Image* image) { images_[role] = image; }

Gdiplus::Image* PageObject::GetImage(int role) const {
  auto it = images_.find(role);
  return it == images_.end() ? nullptr : it->second;
}

bool PageObject::HitTest(int px, int py) const {
  // The right and bottom edges lie outside: with x 10 and width 100, 109 hits and 110 does not.
  // Neighbours that touch never both match, and a widget without a size is never hit.
  return px >= x_ && px < x_ + assigned_width_ && py >= y_ && py < y_ + assigned_height_;
}

void PageObject::CreateOwnWindow() {
  if (own_window_ != nullptr) return;
  HWND host = HostWindow();
  // Without a host nothing is made and nothing is recorded, so a later call can still succeed.
  if (host == nullptr) return;
  // Registered again for every widget; that the class exists already is fine.
  RegisterOwnDcWindowClass(kWindowClass, PageObjectWindowProc);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HWND window = CreateWindowExW(0, kWindowClass, u"", WS_CHILD | (tab_stop_ ? WS_TABSTOP : 0), 0, 0, 0, 0, host, nullptr,
                                instance, nullptr);
  if (window == nullptr) return;
  own_window_ = window;
  // Messages sent during creation arrive before this pointer is stored, so the window procedure
  // has to cope with a null widget.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowTextW(window, text_.c_str());
  ShowWindow(window, IsEffectivelyVisible() ? SW_SHOW : SW_HIDE);
  SetWindowLongPtrW(window, GWLP_ID, id_);
}

// Unlinks without deleting; the caller keeps the responsibility for the child.
void PageObject::RemoveChild(PageObject* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

LRESULT CALLBACK PageObjectWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* widget = reinterpret_cast<PageObject*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  const bool clickable = widget != nullptr && IsWindowVisible(window) && IsWindowEnabled(window);
  switch (message) {
    case WM_LBUTTONDOWN:
      if (clickable) widget->BubbleCommand(widget->GetId(), 0);
      break;
    case WM_GETDLGCODE:
      // A tab stop is a push button to the dialog manager: Enter clicks it.
      if (widget != nullptr && widget->IsTabStop()) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      break;
    case BM_CLICK:
      if (clickable) widget->BubbleCommand(widget->GetId(), 0);
      return 0;
    case WM_KEYUP:
      // Space clicks when it is released, so holding the key down does not repeat the command.
      if (w == VK_SPACE && clickable && widget->IsTabStop()) widget->BubbleCommand(widget->GetId(), 0);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (widget != nullptr) widget->SetFocused(message == WM_SETFOCUS);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

PageObject* PageObjectPacker::AddSpacer(int width, int height, int layout_flags) {
  // Owned by this packer from here on.
  auto* spacer = new PageObject(this);
  spacer->SetWidth(width);
  spacer->SetHeight(height);
  spacer->SetLayoutFlags(layout_flags);
  // A new widget is hidden, and the packers skip hidden children, so an unshown spacer would take
  // no room.
  spacer->Show();
  return spacer;
}

int PageObjectVerticalPacker::Width() {
  if (FixedWidth() != -1) return FixedWidth();
  int widest = 0;
  for (PageObject* child : Children()) {
    if (child->IsVisible()) widest = std::max(widest, child->Width());
  }
  return widest + LeftMargin() + RightMargin();
}

int PageObjectVerticalPacker::Height(int width) {
  if (FixedHeight() != -1) return FixedHeight();
  int sum = 0;
  for (PageObject* child : Children()) {
    // Children are measured at the width left between the margins, since a text's height can
    // depend on how it wraps.
    if (child->IsVisible()) sum += child->Height(width - RightMargin() - LeftMargin());
  }
  return sum + TopMargin() + BottomMargin();
}

void PageObjectVerticalPacker::Arrange() {
  int content = Height(AssignedWidth());
  int spare = std::max(AssignedHeight() - content, 0);
  int inner_width = AssignedWidth() - RightMargin() - LeftMargin();
  int column_x = X() + LeftMargin();
  int cursor = Y() + TopMargin();
  int sharing = 0;
  for (PageObject* child : Children()) {
    if (child->IsVisible() && (child->GetLayoutFlags() & kTakesSpareHeight) != 0) ++sharing;
  }
  // A copy: a child's layout may not change this list, but a widget's
  // reaction to its new size must not invalidate the walk either.
  std::vector<PageObject*> children = Children();
  for (PageObject* child : children) {
    if (!child->IsVisible()) continue;
    int h = child->Height(inner_width);
    // Room is shared evenly and the remainder is left unused: 200 assigned and 139 needed leave
    // 61, so two sharing children get 30 each. Only a child counted above comes here, which keeps
    // the divisor from being zero.
    if ((child->GetLayoutFlags() & kTakesSpareHeight) != 0) h += spare / sharing;
    child->SetPosition(column_x, cursor);
    // Width goes first, then height; each call arranges the child, and the second one does so with
    // both final values.
    child->AssignWidth(inner_width);
    child->AssignHeight(h);
    cursor += h;
  }
}

int PageObjectHorizontalPacker::Width() {
  if (FixedWidth() != -1) return FixedWidth();
  int sum = 0;
  for (PageObject* child : Children()) {
    if (child->IsVisible()) sum += child->Width();
  }
  return sum + LeftMargin() + RightMargin();
}

int PageObjectHorizontalPacker::Height(int) {
  if (FixedHeight() != -1) return FixedHeight();
  int tallest = 0;
  for (PageObject* child : Children()) {
    // Each child is measured at its own width, before spare width is handed out.
    if (child->IsVisible()) tallest = std::max(tallest, child->Height(child->Width()));
  }
  return tallest + TopMargin() + BottomMargin();
}

void PageObjectHorizontalPacker::Arrange() {
  int content = Width();
  int spare = std::max(AssignedWidth() - content, 0);
  int row_y = Y() + TopMargin();
  int inner_height = AssignedHeight() - BottomMargin() - TopMargin();
  int cursor = X() + LeftMargin();
  int sharing = 0;
  for (PageObject* child : Children()) {
    if (child->IsVisible() && (child->GetLayoutFlags() & kTakesSpareWidth) != 0) ++sharing;
  }
  std::vector<PageObject*> children = Children();
  for (PageObject* child : children) {
    if (!child->IsVisible()) continue;
    int w = child->Width();
    if ((child->GetLayoutFlags() & kTakesSpareWidth) != 0) w += spare / sharing;
    child->SetPosition(cursor, row_y);
    child->AssignWidth(w);
    // All visible children get the full height of the row, whatever height they asked for.
    child->AssignHeight(inner_height);
    cursor += w;
  }
}

}  // namespace NorvaleInstaller
