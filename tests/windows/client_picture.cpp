#include "client_picture.h"

#include <algorithm>

namespace test_support {

ClientPicture::ClientPicture(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  width_ = client.right;
  height_ = client.bottom;
  if (width_ <= 0 || height_ <= 0) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width_;
  info.bmiHeader.biHeight = -height_;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width_, height_, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const auto* pixel = static_cast<const unsigned char*>(bits);  // blue, green, red, unused
    pixels_.reserve(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    for (long i = 0; i < static_cast<long>(width_) * height_; ++i, pixel += 4) {
      pixels_.push_back({pixel[2], pixel[1], pixel[0]});
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

DrawnText ClientPicture::measure(const RECT& control) const {
  return measureArea(control.left, control.top, control.right, control.bottom);
}

DrawnText ClientPicture::measureOnward(const RECT& control) const {
  return measureArea(control.left, control.top, width_, control.bottom);
}

DrawnText ClientPicture::measureArea(int left, int top, int right, int bottom) const {
  if (pixels_.empty()) return {};
  left = std::clamp(left, 0, width_);
  right = std::clamp(right, left, width_);
  top = std::clamp(top, 0, height_);
  bottom = std::clamp(bottom, top, height_);
  return measureDrawnText(
      [this](int x, int y) { return pixels_[static_cast<std::size_t>(y * width_ + x)]; },
      {left, top, right - left, bottom - top});
}

long ClientPicture::redPixels(const RECT& area) const {
  if (pixels_.empty()) return 0;
  const int left = std::clamp(static_cast<int>(area.left), 0, width_);
  const int right = std::clamp(static_cast<int>(area.right), left, width_);
  const int top = std::clamp(static_cast<int>(area.top), 0, height_);
  const int bottom = std::clamp(static_cast<int>(area.bottom), top, height_);
  long red = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const quorvane::look::Rgb& pixel = pixels_[static_cast<std::size_t>(y * width_ + x)];
      if (pixel.red >= 160 && pixel.green < 96 && pixel.blue < 96) ++red;
    }
  }
  return red;
}

RECT placeInParent(HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace test_support
