// The DPI scaler: design values at 96 DPI scaled to the screen's DPI.
//
// The dialog is designed in pixels at 96 DPI. The one scaler of the process
// declares the process DPI-aware and reads the screen's horizontal and
// vertical DPI once; every pixel size then goes through ScaleX or ScaleY:
//
//   int width = DpiScaler::Instance().ScaleX(392);   // 490 at 120 DPI
#pragma once

namespace NorvaleInstaller {

class DpiScaler {
 public:
  // The process's scaler, made on the first call and kept for the process.
  static DpiScaler& Instance();

  // Reads the screen's DPI now (96 on both axes when the screen's device
  // context cannot be had). Instance() makes one; a test may make others.
  DpiScaler();

  // MulDiv (value, DPI, 96): rounded to the nearest integer, halves away
  // from zero.
  int ScaleX(int value) const;
  int ScaleY(int value) const;
  int DpiX() const { return dpi_x_; }
  int DpiY() const { return dpi_y_; }

 private:
  int dpi_x_ = 96;
  int dpi_y_ = 96;
};

}  // namespace NorvaleInstaller
