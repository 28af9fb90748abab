// Pictures for drawing: PNG bytes (a program resource of type "DATA", or any bytes) decoded with
// WIC into a 32-bit top-down DIB section whose colours are premultiplied by their alpha, as
// AlphaBlend and UpdateLayeredWindow take them.
#pragma once

#include "ui/win32/win32.h"

#include <cstdint>
#include <span>

namespace win32ui {

class Picture {
public:
    Picture() = default;
    ~Picture();
    Picture(Picture&& other) noexcept;
    Picture& operator=(Picture&& other) noexcept;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // An empty picture when the bytes are no picture WIC can decode.
    static Picture FromPng(std::span<const unsigned char> bytes);
    // Resource DATA/`id` of the running program; empty when it has none.
    static Picture FromResource(int id);
    // A picture of that size with every pixel 0 (transparent black).
    static Picture Blank(int width, int height);

    explicit operator bool() const { return m_bitmap != nullptr; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    HBITMAP Bitmap() const { return m_bitmap; }
    // Pixels as 0xAARRGGBB, premultiplied, row after row from the top.
    uint32_t* Pixels() const { return m_pixels; }
    uint32_t Pixel(int x, int y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }

private:
    void Reset();

    HBITMAP m_bitmap = nullptr;
    uint32_t* m_pixels = nullptr;
    int m_width = 0;
    int m_height = 0;
};

// Each colour channel of a straight-alpha pixel becomes channel * alpha / 255, rounded down.
uint32_t Premultiply(uint32_t argb);

// The bytes of resource `type`/`id` of the running program; empty when it has none.
std::span<const unsigned char> ProgramResource(const wchar_t* type, int id);

// Draws `source`'s rectangle `from` into `dc` at `to` (stretched when the sizes differ) with its
// per-pixel alpha.
void DrawPicture(HDC dc, const RECT& to, const Picture& source, const RECT& from);

}  // namespace win32ui
