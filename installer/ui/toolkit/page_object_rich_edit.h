// The rich-edit control and the page object that hosts it: a scrollable,
// read-only text (the error details of the result and retry pages).
//
// LoadRichEditLibrary loads the rich-edit library once at start and decides
// which class the control superclasses ("RICHEDIT50W" of "Msftedit.dll", or
// "RichEdit20W" of "RICHED20.DLL"). The control shows a one-pixel border,
// collapses its selection when it gets the focus, and passes Tab on to the
// next tab stop of its parent's parent.
//
//   auto* details = new PageObjectRichEdit(page);
//   details->SetFont(shared_font);
//   details->Show();                       // the control exists from here on
//   details->SetPlainText(error_text);     // a text from outside: never read as RTF
//
// User-interface thread only.
#pragma once

#include "installer/ui/toolkit/page_object_hosting_control.h"

namespace NorvaleInstaller {

// Loads "Msftedit.dll", else "RICHED20.DLL"; the module, or none when
// neither loads. The modules stay loaded.
HMODULE LoadRichEditLibrary();
// The class the control superclasses, by the library that was loaded.
const char16_t* RichEditClassName();

class RichEdit {
 public:
  RichEdit() = default;
  RichEdit(const RichEdit&) = delete;
  RichEdit& operator=(const RichEdit&) = delete;
  // The window goes with the dialog, not with this object.
  ~RichEdit() = default;

  // Creates the control; null when its class is not there (no rich-edit
  // library) or creation fails.
  HWND Create(HWND parent, const RECT& rect, const char16_t* title, DWORD style, DWORD ex_style, int id);
  HWND Window() const { return window_; }

  static constexpr const char16_t* kWindowClass = u"NorvaleInstallerRichEdit";

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);

  HWND window_ = nullptr;
};

class PageObjectRichEdit : public PageObjectHostingControl {
 public:
  explicit PageObjectRichEdit(PageObject* parent) : PageObjectHostingControl(parent) {}

  // The program's own text, RTF or plain.
  void SetText(const std::u16string& text) override;
  int Height(int width) override;
  void Arrange() override;

  // A text from outside the program: shown as it stands, even when it opens
  // as RTF does.
  void SetPlainText(const std::u16string& text);
  // Used when the control is created; a later change does not reach it.
  void SetFont(HFONT font) { font_ = font; }
  void EnsureControl() override;
  HWND Control() const { return control_.Window(); }

 protected:
  HWND ControlWindow() const override { return created_ ? control_.Window() : nullptr; }

 private:
  // Puts the text into the control in the mode it asks for.
  void ShowText(bool plain);

  RichEdit control_;
  HFONT font_ = nullptr;
  bool created_ = false;
};

}  // namespace NorvaleInstaller
