/*
 * Builds an extended dialog template word by word in memory and runs a Dialog from it, modal
 * through DialogBoxIndirectParamW or modeless through CreateDialogIndirectParamW. The object
 * pointer travels as the creation parameter and is stored in DWLP_USER at WM_INITDIALOG, where
 * later messages find it. WM_NCDESTROY clears m_hwnd. OnMessage's result goes back either as the
 * procedure's own return value or through DWLP_MSGRESULT.
 */
#include "ui/win32/dialog.h"

#include <cstring>

namespace win32ui {

DialogTemplate::DialogTemplate(DWORD style, int width, int height, const std::wstring& title,
                               const std::wstring& face, int points) {
    m_words = {1, 0xFFFF};  // version 1 of the extended template
    AddDword(0);            // help id
    AddDword(0);            // extended style
    AddDword(style | DS_SETFONT);
    // The item count, x and y start at 0; Add rewrites the count.
    m_words.insert(m_words.end(), {0, 0, 0, static_cast<WORD>(width), static_cast<WORD>(height)});
    m_words.insert(m_words.end(), {0, 0});  // no menu, the system's dialog class
    AddString(title);
    m_words.insert(m_words.end(), {static_cast<WORD>(points), FW_NORMAL, 0});  // not italic
    // The last word packs two bytes: italic 0 in the low byte and the character set in the high
    // one.
    m_words.back() = MAKEWORD(0, DEFAULT_CHARSET);
    AddString(face);
}

void DialogTemplate::Add(int id, const wchar_t* className, const std::wstring& text, DWORD style,
                         int x, int y, int width, int height, DWORD exStyle) {
    // Every item must begin on a DWORD boundary, and strings of odd length leave the word count
    // uneven.
    AlignToDword();
    AddDword(0);  // help id
    AddDword(exStyle);
    AddDword(style | WS_CHILD | WS_VISIBLE);
    m_words.insert(m_words.end(), {static_cast<WORD>(x), static_cast<WORD>(y),
                                   static_cast<WORD>(width), static_cast<WORD>(height)});
    AddDword(static_cast<DWORD>(id));
    AddString(className);
    AddString(text);
    m_words.push_back(0);  // no creation data
    ++m_count;
    // With three items added, word 8 reads 3.
    m_words[8] = static_cast<WORD>(m_count);  // the item count, after the header's three DWORDs
}

void DialogTemplate::AddString(const std::wstring& text) {
    m_words.insert(m_words.end(), text.begin(), text.end());
    m_words.push_back(0);
}

void DialogTemplate::AddDword(DWORD value) {
    m_words.push_back(LOWORD(value));
    m_words.push_back(HIWORD(value));
}

void DialogTemplate::AlignToDword() {
    if (m_words.size() % 2 != 0) {
        m_words.push_back(0);
    }
}

Dialog::~Dialog() {
    // A modal dialog is not destroyed here; its window ends through EndDialog inside DoModal's
    // call.
    if (m_hwnd != nullptr && !m_modal) {
        DestroyWindow(m_hwnd);
    }
}

INT_PTR Dialog::DoModal(HWND owner) {
    const DialogTemplate dialog = Template();
    // Set before the call, since End runs while the dialog is open and picks EndDialog by this
    // flag.
    m_modal = true;
    const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.Get(), owner,
                                                   DialogProc, reinterpret_cast<LPARAM>(this));
    m_modal = false;
    return result;
}

bool Dialog::Create(HWND owner) {
    const DialogTemplate dialog = Template();
    m_modal = false;
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dialog.Get(), owner, DialogProc,
                                      reinterpret_cast<LPARAM>(this)) != nullptr;
}

void Dialog::End(INT_PTR result) {
    if (m_hwnd == nullptr) {
        return;
    }
    if (m_modal) {
        EndDialog(m_hwnd, result);
    } else {
        DestroyWindow(m_hwnd);
    }
}

bool Dialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    return ReflectToControl(message, wParam, lParam, result);
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Dialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hwnd = hwnd;
        return self->OnInitDialog() ? TRUE : FALSE;
    }
    auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages before WM_INITDIALOG, such as the font the template sets, find no pointer yet and
    // get default handling.
    if (self == nullptr) {
        return FALSE;
    }
    if (message == WM_NCDESTROY) {
        // The window's last message: clearing m_hwnd keeps End and the destructor from using a
        // handle that no longer exists.
        self->m_hwnd = nullptr;
        return FALSE;
    }
    LRESULT result = 0;
    if (!self->OnMessage(message, wParam, lParam, result)) {
        // FALSE lets the dialog manager handle the message itself.
        return FALSE;
    }
    switch (message) {
        // These few answer through the procedure's own result.
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_QUERYDRAGICON:
            return static_cast<INT_PTR>(result);
        default:
            // Other results are stored in DWLP_MSGRESULT, and TRUE marks the message handled.
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
            return TRUE;
    }
}

}  // namespace win32ui
