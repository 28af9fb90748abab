// The skinned controls of the launcher's windows: a push button drawn from a strip of four
// pictures, a check box drawn over the skin's picture under it, and a static label that tells
// the skin window when its text changes (the skin paints it). Each subclasses a system control,
// so the windows stay ordinary buttons and statics for the system and for assistive programs.
#pragma once

#include <functional>
#include <string>

#include "kestrel/session/progress_model.h"
#include "ui/win32/picture.h"
#include "ui/win32/window.h"

class CBackgroundWnd;

// The skin window's request to paint a label's text: wParam 0, lParam the label's id.
inline constexpr UINT WM_SKIN_REDRAW = WM_USER + 1;

class CImageButton : public win32ui::Window {
public:
    // Makes the button as control `id` of `parent` with its top-left corner at (x, y).
    bool Create(HWND parent, int id, int x, int y);

    // Loads the strip (resource DATA/id) and sizes the button to one frame; a picture that does
    // not decode leaves the button without one: it then draws nothing and keeps its size.
    void SetImage(int id);
    // The tooltip's text. The button's own text (for assistive programs and the keyboard) is
    // the window text, set apart.
    void SetToolTipText(const std::wstring& text);
    // Takes over a button of a dialog template, drawn by the owner from then on.
    bool Subclass(HWND button);

    // The frame drawn now: 0 normal, 1 hover, 2 pressed, 3 disabled.
    int Frame() const;
    bool HasImage() const { return static_cast<bool>(m_image); }
    HWND ToolTip() const { return m_toolTip; }

    bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void DrawItem(const DRAWITEMSTRUCT& item) const;

    win32ui::Picture m_image;
    HWND m_toolTip = nullptr;
    bool m_tracking = false;
    bool m_pressed = false;
    bool m_hover = false;
};

class CCheckBox : public win32ui::Window {
public:
    bool Create(HWND parent, int id, int x, int y, int width, int height);

    // The skin window whose picture is the box's face; the face is copied once, at the first
    // erase that has one.
    void SetBackground(CBackgroundWnd* skin) { m_hBackground = skin; }
    // Called with the new state when the player turns the tick over.
    void SetOnChanged(std::function<void(bool)> changed) { m_changed = std::move(changed); }
    // Turns the tick over (the player's click) and repaints at once.
    void Toggle();
    // Sets the state and repaints at once, without telling OnChanged.
    void SetChecked(bool checked);
    bool IsChecked() const { return m_bChecked; }

    // Sent to set the state from another thread: wParam 1 checked, 0 not (SetChecked).
    static constexpr UINT WM_SET_CHECK = WM_APP + 1;

    static constexpr COLORREF kFrameColour = RGB(0, 100, 99);
    static constexpr COLORREF kTickColour = RGB(0, 255, 0);

    bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void MakeFace();
    void DrawFace(HDC dc) const;
    void DrawItem(const DRAWITEMSTRUCT& item) const;

    bool m_bChecked = false;
    CBackgroundWnd* m_hBackground = nullptr;
    win32ui::Picture m_face;
    std::function<void(bool)> m_changed;
};

// A static text that holds a text for the skin window: every change of it is posted to the
// window set by SetNotify as WM_SKIN_REDRAW with the label's id. The label itself is never seen.
class CLabel : public win32ui::Window {
public:
    bool Create(HWND parent, int id, const std::wstring& text, const RECT& place);
    // The window told about text changes; none leaves a change off the screen.
    void SetNotify(HWND notify) { m_hNotify = notify; }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HWND m_hNotify = nullptr;
};

// A progress bar in two colours: the filled part in the bar colour, the rest in the background
// colour. It takes the system's progress-bar messages (PBM_SETRANGE, PBM_SETPOS, PBM_SETSTEP,
// PBM_STEPIT, PBM_GETPOS, PBM_SETBARCOLOR, PBM_SETBKCOLOR) with their meaning, and keeps its
// colours under any visual style (the system's own bar draws the style's).
class CProgressCtrl : public win32ui::Window {
public:
    bool Create(HWND parent, int id, const RECT& place, COLORREF bar, COLORREF background);
    const ProgressModel& Model() const { return m_model; }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Paint(HDC dc) const;

    ProgressModel m_model;
    COLORREF m_bar = RGB(0, 0, 128);
    COLORREF m_background = RGB(255, 255, 255);
};
