// The skin window: a borderless layered window that shows the background picture with its
// per-pixel alpha (UpdateLayeredWindow), paints the texts of the status labels onto it, and moves
// when the picture is dragged, taking the main window laid over it along.
#pragma once

#include <string>

#include "ui/win32/picture.h"
#include "ui/win32/window.h"

class CBackgroundWnd : public win32ui::Window {
public:
    CBackgroundWnd();
    ~CBackgroundWnd() override;

    // Decodes the picture (resource DATA/195 without an argument), creates the window centred on
    // the screen at the picture's size and shows it. False, with no window, when the picture does
    // not decode.
    bool CreateBackground();
    bool CreateBackground(win32ui::Picture picture);

    // Binds the main window that holds the labels, takes over its font and paints the texts of
    // 1042, 1041, 1006, 1005 and 1044.
    void AttachDialog(HWND dialog);
    // Paints the text of label `id` (1005, 1006, 1041, 1042 or 1044) over the picture under it;
    // any other id, or a call before AttachDialog, does nothing.
    void DrawControlText(int id);

    // The decoded picture, premultiplied, and what the window shows now.
    const win32ui::Picture& Picture() const { return m_image; }
    const win32ui::Picture& Surface() const { return m_surface; }
    // The label texts' character height in the picture's pixels.
    int TextPixelSize() const;

    // Called for the entry of the window's menu that opens the About box.
    void SetAboutHandler(HWND target) { m_aboutTarget = target; }

    int m_nWidth = 0;
    int m_nHeight = 0;
    // The screen's vertical pixels per logical inch / 96.
    double m_dScale = 1.0;

    static constexpr const wchar_t* kClassName = L"ZR4Launcher";
    static constexpr const wchar_t* kTitle = L"Tarnhold 2 - Velmoor - Kestrel";

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Shows the surface in the window.
    void Push();
    void ShowMenu(POINT at);

    win32ui::Picture m_image;
    win32ui::Picture m_surface;
    HDC m_memory = nullptr;
    HWND m_hDialog = nullptr;
    HWND m_aboutTarget = nullptr;
    std::wstring m_fontFace = L"MS Shell Dlg 2";
    double m_fontSize = 8.0;  // points
    BYTE m_constantAlpha = 255;
};
