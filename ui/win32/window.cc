/*
 * Binds Win32 windows to Window objects through a window property. A window of a registered class
 * is bound at WM_NCCREATE from the creation parameter, while a control is bound by subclassing.
 * Every message then passes through Dispatch to OnMessage. At WM_NCDESTROY, Dispatch unbinds the
 * window and clears the object's handle, so the object can create another window. The free
 * functions run or drain the thread's message queue.
 */
#include "ui/win32/window.h"

namespace win32ui {

namespace {

// The property that ties a window to its object, for our own classes and subclassed controls.
constexpr const wchar_t* kObjectProperty = L"Kestrel.Window";
constexpr UINT_PTR kSubclassId = 1;

}  // namespace

Window::~Window() { Destroy(); }

// Any window without the property, including a null handle, gives null.
Window* Window::FromHandle(HWND hwnd) {
    return hwnd != nullptr ? static_cast<Window*>(GetPropW(hwnd, kObjectProperty)) : nullptr;
}

bool Window::RegisterWindowClass(const wchar_t* className, UINT style, HBRUSH background,
                                 HICON icon, HICON smallIcon) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = icon;
    wc.hIconSm = smallIcon;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    wc.hbrBackground = background;
    wc.lpszClassName = className;
    // A class that is already registered also counts as success.
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool Window::Create(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle,
                    int x, int y, int width, int height, HWND parent, HMENU menuOrId) {
    // One object holds one window, so any earlier one is destroyed first.
    Destroy();
    // WindowProc binds the window to this object at WM_NCCREATE, its first message of note.
    const HWND created = CreateWindowExW(exStyle, className, title.c_str(), style, x, y, width,
                                         height, parent, menuOrId, GetModuleHandleW(nullptr), this);
    // Success also needs WindowProc to have bound this object; when creation fails after
    // WM_NCCREATE, Dispatch has already cleared m_hwnd at WM_NCDESTROY.
    return created != nullptr && m_hwnd == created;
}

bool Window::CreateControl(const wchar_t* className, const std::wstring& text, DWORD style,
                           DWORD exStyle, const RECT& place, HWND parent, int id) {
    Destroy();
    const HWND created = CreateWindowExW(
        exStyle, className, text.c_str(), style | WS_CHILD, place.left, place.top,
        place.right - place.left, place.bottom - place.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (created == nullptr) {
        return false;
    }
    if (!Attach(created)) {
        // A control that cannot be bound is destroyed, so no unbound window is left behind.
        DestroyWindow(created);
        return false;
    }
    return true;
}

bool Window::Attach(HWND hwnd) {
    // Refuses a null handle and a window already bound to any object. The property is set only
    // once subclassing has succeeded.
    if (hwnd == nullptr || FromHandle(hwnd) != nullptr ||
        !SetWindowSubclass(hwnd, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
        return false;
    }
    SetPropW(hwnd, kObjectProperty, this);
    m_hwnd = hwnd;
    m_subclassed = true;
    return true;
}

void Window::Destroy() {
    if (m_hwnd != nullptr) {
        // DestroyWindow sends WM_NCDESTROY before it returns, so hwnd() is null afterwards. Called
        // from ~Window, OnMessage and OnDestroyed resolve to Window's own, because the derived
        // part is already gone.
        DestroyWindow(m_hwnd);  // WM_NCDESTROY lets go of the window
    }
}

bool Window::OnReflected(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

LRESULT Window::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return Default(message, wParam, lParam);
}

LRESULT Window::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    // For a subclassed control this reaches the control's own procedure; for our own classes it
    // reaches DefWindowProc.
    return m_subclassed ? DefSubclassProc(m_hwnd, message, wParam, lParam)
                        : DefWindowProcW(m_hwnd, message, wParam, lParam);
}

LRESULT Window::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_NCDESTROY) {
        return OnMessage(message, wParam, lParam);
    }
    // The handler sees WM_NCDESTROY while the handle is still valid. Unbinding comes next, and
    // OnDestroyed runs last, when hwnd() is already null.
    const LRESULT result = OnMessage(message, wParam, lParam);
    RemovePropW(m_hwnd, kObjectProperty);
    if (m_subclassed) {
        RemoveWindowSubclass(m_hwnd, SubclassProc, kSubclassId);
    }
    m_hwnd = nullptr;
    m_subclassed = false;
    OnDestroyed();
    return result;
}

LRESULT CALLBACK Window::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* self = FromHandle(hwnd);
    // A window of a registered class created with no object as the creation parameter is never
    // bound and always gets DefWindowProc.
    if (self == nullptr && message == WM_NCCREATE) {
        self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        if (self != nullptr) {
            self->m_hwnd = hwnd;
            SetPropW(hwnd, kObjectProperty, self);
        }
    }
    // Messages before WM_NCCREATE (WM_GETMINMAXINFO) find no object yet.
    return self != nullptr ? self->Dispatch(message, wParam, lParam)
                           : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK Window::SubclassProc(HWND, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR data) {
    // `data` is the object that Attach passed to SetWindowSubclass.
    return reinterpret_cast<Window*>(data)->Dispatch(message, wParam, lParam);
}

bool ReflectToControl(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    HWND control = nullptr;
    switch (message) {
        case WM_DRAWITEM:
            control = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem;
            break;
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_COMMAND:
            control = reinterpret_cast<HWND>(lParam);
            break;
        case WM_NOTIFY:
            control = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
            break;
        default:
            return false;
    }
    // A WM_COMMAND from a menu or an accelerator has an lParam of 0, so no object is found and the
    // result is false.
    Window* object = Window::FromHandle(control);
    return object != nullptr && object->OnReflected(message, wParam, lParam, result);
}

std::wstring WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    // One extra character for the terminator: for "OK", the length is 2, the buffer 3, and 2
    // characters are read, so the string is resized to 2.
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    const int read = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(read > 0 ? read : 0));
    return text;
}

int RunMessageLoop() {
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessage returns 0 only for WM_QUIT, whose wParam is the exit code.
        if (got == 0) {
            return static_cast<int>(msg.wParam);
        }
        if (got == -1) {
            return -1;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool PumpMessages(DWORD timeoutMs) {
    // MWMO_INPUTAVAILABLE returns at once when input is already waiting, even if it was seen
    // before; the peek loop below also lets sent messages through.
    MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    bool quit = false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quit = true;
            // The messages behind a WM_QUIT are still handled.
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return quit;
}

RECT ChildRect(HWND child, HWND parent) {
    RECT rect{};
    GetWindowRect(child, &rect);
    // The two POINTs of the RECT, top-left and bottom-right, are mapped together.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

}  // namespace win32ui
