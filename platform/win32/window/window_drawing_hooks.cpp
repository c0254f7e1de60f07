// Linked whole into every program that has the drawing part: hands the window
// system's core the drawing part's table before main.
#include "platform/win32/window/window_drawing.h"

namespace {

const bool kDrawingSet = [] {
  platform::window_internal::SetWindowDrawing(&platform::window_internal::DrawingPart());
  return true;
}();

}  // namespace
