// Windows of the Win32 front ends: each kind is a class of ours with one message handler, either
// a window of a class this program registers or a system control (button, static) subclassed so
// that its messages pass through the handler first. A few free functions run the thread's
// message loop and convert texts at the boundary.
#pragma once

#include "ui/win32/win32.h"

#include <string>

namespace win32ui {

class Window {
public:
    Window() = default;
    // Destroys the window when it still exists.
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return m_hwnd; }
    // The object behind a window created or subclassed by this class; null for any other.
    static Window* FromHandle(HWND hwnd);

    // Creates a window of `className` (registered with RegisterWindowClass below) that sends its
    // messages to OnMessage from WM_NCCREATE on. False when the system refuses it.
    bool Create(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle,
                int x, int y, int width, int height, HWND parent, HMENU menuOrId = nullptr);
    // Creates a system control (`className` such as L"BUTTON") as child `id` of `parent` and
    // subclasses it.
    bool CreateControl(const wchar_t* className, const std::wstring& text, DWORD style,
                       DWORD exStyle, const RECT& place, HWND parent, int id);
    // Takes over an existing window (a control made elsewhere) by subclassing it.
    bool Attach(HWND hwnd);
    // Destroys the window now; the object stays and may create another.
    void Destroy();

    // Registers a window class whose windows are Window objects. Registering a name twice is
    // harmless. `background` may be null (the window paints everything itself).
    static bool RegisterWindowClass(const wchar_t* className, UINT style, HBRUSH background,
                                    HICON icon = nullptr, HICON smallIcon = nullptr);

    // A message about this control that the system sends to its parent (WM_DRAWITEM,
    // WM_CTLCOLOR..., WM_COMMAND, WM_NOTIFY), handed back to the control by its parent through
    // ReflectToControl. True when handled, with the parent's answer in `result`.
    virtual bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

protected:
    // Every message of the window; the default passes it on (DefWindowProc or the control's own
    // procedure).
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The processing that OnMessage would get without this class.
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);
    // Called once the window is gone (WM_NCDESTROY): hwnd() is null afterwards.
    virtual void OnDestroyed() {}

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr;
    bool m_subclassed = false;
};

// A parent's handling of a message that concerns one of its controls: it goes to the control's
// object (OnReflected). False when the message is of another kind, the control has no object or
// does not handle it.
bool ReflectToControl(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

// A window's text (WM_GETTEXT), whole.
std::wstring WindowText(HWND hwnd);

// Runs the thread's message loop until WM_QUIT (its exit code) or an error (-1).
int RunMessageLoop();
// Handles every message waiting for this thread, sent ones included; when there is none, waits
// until one arrives or `timeoutMs` passes. A WM_QUIT found on the way is taken off the queue
// (true): the caller has left its loop, or re-posts it.
bool PumpMessages(DWORD timeoutMs);

// The rectangle of `child` in the client coordinates of `parent`.
RECT ChildRect(HWND child, HWND parent);

}  // namespace win32ui
