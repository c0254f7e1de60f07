// The dialog's layout constants: design values at 96 DPI, each scaled once
// on its own axis by the process's DPI scaler.
//
// Every file of the user interface that includes this header gets its own
// copies, initialised during static initialisation (the first of them makes
// the scaler, so the process is DPI-aware before any window exists); all
// copies hold the same values. LayoutConstants::From computes the same set
// through any scaler.
#pragma once

#include "installer/ui/toolkit/dpi_scaler.h"

namespace NorvaleInstaller {

struct LayoutConstants {
  int DialogWidth;
  int DialogHeight;
  int ShadowSize;
  int Spacing;
  int LogoLeftMargin;
  int LogoBottomMargin;
  int SmallSpacing;
  int WindowButtonWidth;
  int WindowButtonHeight;
  int PageGap;
  int PageSideMargin;
  int ButtonHeight;
  int RowGap;
  int PageTopGap;
  int LinkRowHeight;

  static LayoutConstants From(const DpiScaler& s) {
    return LayoutConstants{s.ScaleX(392), s.ScaleY(480), s.ScaleX(5),  s.ScaleX(8),  s.ScaleX(80),
                           s.ScaleX(8),   s.ScaleX(5),   s.ScaleX(32), s.ScaleY(32), s.ScaleY(40),
                           s.ScaleX(40),  s.ScaleY(40),  s.ScaleY(16), s.ScaleY(95), s.ScaleY(19)};
  }
};

// In header order; the axis of each is the axis of its design use.
static const int DialogWidth = DpiScaler::Instance().ScaleX(392);
static const int DialogHeight = DpiScaler::Instance().ScaleY(480);
static const int ShadowSize = DpiScaler::Instance().ScaleX(5);
static const int Spacing = DpiScaler::Instance().ScaleX(8);
static const int LogoLeftMargin = DpiScaler::Instance().ScaleX(80);
static const int LogoBottomMargin = DpiScaler::Instance().ScaleX(8);
static const int SmallSpacing = DpiScaler::Instance().ScaleX(5);
static const int WindowButtonWidth = DpiScaler::Instance().ScaleX(32);
static const int WindowButtonHeight = DpiScaler::Instance().ScaleY(32);
static const int PageGap = DpiScaler::Instance().ScaleY(40);
static const int PageSideMargin = DpiScaler::Instance().ScaleX(40);
static const int ButtonHeight = DpiScaler::Instance().ScaleY(40);
static const int RowGap = DpiScaler::Instance().ScaleY(16);
static const int PageTopGap = DpiScaler::Instance().ScaleY(95);
static const int LinkRowHeight = DpiScaler::Instance().ScaleY(19);

}  // namespace NorvaleInstaller
