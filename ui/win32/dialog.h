// Dialogs from templates built in code: the system lays them out in dialog units of the template's
// font (DialogFace, so that Vietnamese shows everywhere), and runs them with its own keyboard
// handling, modally or modeless.
#pragma once

#include "ui/win32/dialog_units.h"
#include "ui/win32/window.h"

#include <string>
#include <vector>

namespace win32ui {

// An extended dialog template (DLGTEMPLATEEX with its items), positions in dialog units.
class DialogTemplate {
public:
    DialogTemplate(DWORD style, int width, int height, const std::wstring& title = {},
                   const std::wstring& face = DialogFace(), int points = 8);

    // Adds a control of a system class (L"BUTTON", L"STATIC", L"EDIT") at (x, y) of size
    // width x height. WS_CHILD and WS_VISIBLE are added.
    void Add(int id, const wchar_t* className, const std::wstring& text, DWORD style, int x, int y,
             int width, int height, DWORD exStyle = 0);

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }
    int Count() const { return m_count; }

private:
    void AddString(const std::wstring& text);
    void AddDword(DWORD value);
    void AlignToDword();

    std::vector<WORD> m_words;
    int m_count = 0;
};

class Dialog {
public:
    Dialog() = default;
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog until End; its owner is disabled meanwhile. The result given to End, or -1
    // when the dialog could not be made.
    INT_PTR DoModal(HWND owner);
    // Makes the dialog and returns at once; it lives until End or the object's end.
    bool Create(HWND owner);
    // Ends the dialog with `result` (a modeless one is destroyed).
    void End(INT_PTR result);

    HWND hwnd() const { return m_hwnd; }
    HWND Item(int id) const { return GetDlgItem(m_hwnd, id); }

protected:
    virtual DialogTemplate Template() const = 0;
    // WM_INITDIALOG; true lets the system give the focus to the first control.
    virtual bool OnInitDialog() { return true; }
    // A message of the dialog, as a dialog procedure takes it: true when handled (`result` is
    // then the message's answer). Messages about controls with an object of their own reach those
    // first (ReflectToControl).
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr;
    bool m_modal = false;
};

}  // namespace win32ui
