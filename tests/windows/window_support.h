// What the Win32 window tests share: pixels read back with BitBlt (from the screen, where the
// display shows what all windows composed, or from one window's own drawing), a pump that
// serves the windows while waiting for a condition, and a port where nothing answers.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace testing_support {

// Pixels read back at once from a rectangle, as 0xRRGGBB.
class Pixels {
public:
    Pixels(int left, int top, int width, int height)
        : m_left(left),
          m_top(top),
          m_width(width),
          m_height(height),
          m_pixels(static_cast<size_t>(width) * height) {}
    // The pixel at (x, y) in the coordinates the rectangle was given in.
    uint32_t At(int x, int y) const {
        return m_pixels[static_cast<size_t>(y - m_top) * m_width + (x - m_left)];
    }
    uint32_t* Data() { return m_pixels.data(); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    int m_left, m_top, m_width, m_height;
    std::vector<uint32_t> m_pixels;
};

// The display's pixels in a rectangle of the screen.
Pixels ScreenPixels(const RECT& area);
// The pixel as the display shows it, as 0xRRGGBB.
uint32_t ScreenPixel(int x, int y);
// The pixel as the window draws it (its client area), as 0xRRGGBB; for a window with a surface
// of its own, whatever covers it.
uint32_t WindowPixel(HWND window, int x, int y);
// 0xRRGGBB of a premultiplied 0xAARRGGBB picture pixel, as an opaque surface shows it.
inline uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFF; }
inline uint32_t Rgb(int r, int g, int b) {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
           static_cast<uint32_t>(b);
}

// Handles this thread's messages until `done` holds or `timeout` passes; true when it held. A quit
// message stays in the queue for `done` to find.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Handles this thread's messages for a while.
void PumpFor(std::chrono::milliseconds time);

// A loopback port that is bound but not listening: a connection to it is refused at once.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    int port() const { return m_port; }

private:
    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
};

}  // namespace testing_support
