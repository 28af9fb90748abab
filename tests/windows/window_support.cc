/*
 * Reads pixels back by blitting a device context into a top-down 32-bit DIB section, pumps this
 * thread's messages until a condition holds, and keeps a loopback socket bound without listening.
 * ScreenPixels, ScreenPixel and WindowPixel only pick the source DC, pass it to Read or ReadPixel,
 * and release it. PumpFor is PumpUntil with a condition that never holds.
 */
#include "tests/windows/window_support.h"

namespace testing_support {

namespace {

void Read(HDC source, Pixels& out, int x, int y) {
    const HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = out.Width();
    // A negative height makes the section top-down, so row 0 is the rectangle's top row, in the
    // order Pixels::At indexes.
    info.bmiHeader.biHeight = -out.Height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, out.Width(), out.Height(), source, x, y, SRCCOPY);
    // GDI may batch the blit; the flush makes sure it has reached the bits before they are read.
    GdiFlush();
    const auto* read = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < static_cast<size_t>(out.Width()) * out.Height(); ++i) {
        // The top byte is dropped, leaving 0xRRGGBB as Pixels holds it.
        out.Data()[i] = read[i] & 0xFFFFFF;
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

uint32_t ReadPixel(HDC source, int x, int y) {
    // Anchored at (x, y) itself, so At(x, y) reads index 0.
    Pixels one(x, y, 1, 1);
    Read(source, one, x, y);
    return one.At(x, y);
}

}  // namespace

Pixels ScreenPixels(const RECT& area) {
    Pixels out(area.left, area.top, area.right - area.left, area.bottom - area.top);
    const HDC screen = GetDC(nullptr);
    Read(screen, out, area.left, area.top);
    ReleaseDC(nullptr, screen);
    return out;
}

uint32_t ScreenPixel(int x, int y) {
    const HDC screen = GetDC(nullptr);
    const uint32_t pixel = ReadPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return pixel;
}

uint32_t WindowPixel(HWND window, int x, int y) {
    const HDC dc = GetDC(window);
    const uint32_t pixel = ReadPixel(dc, x, y);
    ReleaseDC(window, dc);
    return pixel;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Every message but a quit, which goes back for `done` to find.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // A reposted quit would be peeked again at once, so the loop breaks instead of
                // spinning on it.
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Sleeps up to 10 ms, or until any input arrives, before checking again.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void PumpFor(std::chrono::milliseconds time) {
    (void)PumpUntil([] { return false; }, time);
}

RefusedPort::RefusedPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is left 0, so bind takes any free port and getsockname reads back which one; if any
    // step fails, m_port stays 0.
    int size = sizeof(address);
    if (m_socket != INVALID_SOCKET &&
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        m_port = ntohs(address.sin_port);
    }
}

RefusedPort::~RefusedPort() {
    if (m_socket != INVALID_SOCKET) {
        closesocket(m_socket);
    }
    WSACleanup();
}

}  // namespace testing_support
