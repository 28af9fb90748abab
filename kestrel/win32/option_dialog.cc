/*
 * Holds the Options dialog's behaviour and the folder browser it uses. ChooseFolder resolves the
 * start folder, then calls the test replacement when one is set; otherwise it shows the shell's
 * browser, which gets its start folder from a static shared with its callback. The dialog is built
 * from Template. OnInitDialog turns three buttons into picture buttons and loads the saved
 * settings into the controls. Show and Shown convert between ClientSettings and the controls.
 * OnMessage sends clicks to OnAccept, OnDefaults and OnChooseFolder, and only OnAccept writes
 * settings and ends the dialog.
 */
#include "kestrel/win32/option_dialog.h"

#include <shlobj.h>

#include "kestrel/skin_ids.h"
#include "kestrel/texts.h"

namespace {

std::wstring Text(const char* utf8) { return win32ui::Wide(utf8); }

// The test replacement lives in a function-local static, so it can be set before the first call
// and is empty until then.
std::function<std::string(HWND, const std::string&, const std::string&)>& FolderChooser() {
    static std::function<std::string(HWND, const std::string&, const std::string&)> chooser;
    return chooser;
}

// The folder the browser starts in, for its callback.
std::wstring& StartFolder() {
    static std::wstring folder;
    return folder;
}

int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM data, LPARAM) {
    // On start, selects StartFolder by its path string (the TRUE), unless it is empty.
    if (message == BFFM_INITIALIZED && !StartFolder().empty()) {
        SendMessageW(window, BFFM_SETSELECTIONW, TRUE,
                     reinterpret_cast<LPARAM>(StartFolder().c_str()));
    } else if (message == BFFM_SELCHANGED) {
        wchar_t path[MAX_PATH] = {};
        // An item with no file-system path, which makes SHGetPathFromIDListW fail, leaves the
        // status text as it was.
        if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(data), path)) {
            SendMessageW(window, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
        }
    }
    return 0;
}

}  // namespace

std::string ChooseFolder(HWND owner, const std::string& title, const std::string& start) {
    std::string from = start;
    // An empty start becomes the process's current directory before either chooser runs, so the
    // test replacement sees the resolved folder too.
    if (from.empty()) {
        wchar_t current[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, current);
        from = win32ui::Narrow(current);
    }
    if (FolderChooser()) {
        return FolderChooser()(owner, title, from);
    }
    // The browser is a COM object of this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE means COM was already set up on this thread. It still needs the CoUninitialize
    // below, while any other failure returns empty without it.
    if (com != S_OK && com != S_FALSE) {
        return {};
    }
    StartFolder() = win32ui::Wide(from);
    const std::wstring caption = win32ui::Wide(title);
    wchar_t name[MAX_PATH] = {};
    BROWSEINFOW browse{};
    browse.hwndOwner = owner;
    browse.pszDisplayName = name;
    browse.lpszTitle = caption.c_str();
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS | BIF_EDITBOX |
                     BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
    browse.lpfn = BrowseCallback;
    std::string chosen;
    // Null means the player cancelled. A chosen item without a file-system path also leaves the
    // result empty, and the item is freed either way.
    if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&browse)) {
        wchar_t path[MAX_PATH] = {};
        if (SHGetPathFromIDListW(item, path)) {
            chosen = win32ui::Narrow(path);
        }
        CoTaskMemFree(item);
    }
    CoUninitialize();
    return chosen;
}

void SetFolderChooserForTesting(
    std::function<std::string(HWND, const std::string&, const std::string&)> chooser) {
    FolderChooser() = std::move(chooser);
}

COptionDlg::COptionDlg() : m_face(CreateSolidBrush(kFaceColour)) {}

COptionDlg::~COptionDlg() {
    if (hwnd() != nullptr) {
        DestroyWindow(hwnd());  // the buttons' objects go before their windows otherwise
    }
    // The brush is deleted only after the window is gone, because the controls paint with it
    // through the WM_CTLCOLOR messages.
    DeleteObject(m_face);
}

win32ui::DialogTemplate COptionDlg::Template() const {
    // A thin border and the system menu, no caption text; the close box is greyed out.
    win32ui::DialogTemplate dialog(
        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME | DS_CENTER, 212, 124);
    dialog.Add(kDisplayGroup, L"BUTTON", Text(kestrel_texts::kOptionsDisplayGroup), BS_GROUPBOX, 7,
               5, 198, 50);
    // The WS_GROUP on kRender and then on kFullScreen makes kRender a radio group of one, which
    // OnInitDialog and OnDefaults always check.
    dialog.Add(kRender, L"BUTTON", Text(kestrel_texts::kOptions3D),
               BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 16, 18, 70, 10);
    dialog.Add(kDynamicLight, L"BUTTON", Text(kestrel_texts::kOptionsDynamicLight),
               BS_AUTOCHECKBOX | WS_TABSTOP, 100, 18, 98, 10);
    // kFullScreen and kWindow form one group, ended by the WS_GROUP of kFolderGroup. Show relies
    // on their ids being consecutive for CheckRadioButton.
    dialog.Add(kFullScreen, L"BUTTON", Text(kestrel_texts::kOptionsFullScreen),
               BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 16, 36, 80, 10);
    dialog.Add(kWindow, L"BUTTON", Text(kestrel_texts::kOptionsWindow), BS_AUTORADIOBUTTON, 100, 36,
               80, 10);
    dialog.Add(kFolderGroup, L"BUTTON", Text(kestrel_texts::kOptionsFolderGroup),
               BS_GROUPBOX | WS_GROUP, 7, 60, 198, 34);
    dialog.Add(kFolder, L"EDIT", L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 16, 74, 152, 12);
    // The picture buttons take their pictures' sizes, keeping these places' right edges and
    // middles.
    dialog.Add(kChooseFolder, L"BUTTON", Text(kestrel_texts::kOptionsChoose), WS_TABSTOP, 172, 73,
               25, 14);
    dialog.Add(kAccept, L"BUTTON", Text(kestrel_texts::kOptionsAccept), WS_TABSTOP, 97, 101, 52,
               15);
    dialog.Add(kDefaults, L"BUTTON", Text(kestrel_texts::kOptionsDefaults), WS_TABSTOP, 153, 101,
               52, 15);
    return dialog;
}

bool COptionDlg::OnInitDialog() {
    // The template place is read before SetImage resizes the button. The button is then moved so
    // its right edge and vertical middle stay put: with the place's right edge at 300, top at 100
    // and bottom at 124, and a 40 by 20 picture, it goes to x 260, y 102.
    const auto picture = [this](CImageButton& button, int id, int image, const char* tip) {
        const RECT place = win32ui::ChildRect(Item(id), hwnd());
        button.Subclass(Item(id));
        button.SetImage(image);
        button.SetToolTipText(Text(tip));
        RECT size{};
        GetWindowRect(button.hwnd(), &size);
        const int width = size.right - size.left;
        const int height = size.bottom - size.top;
        SetWindowPos(button.hwnd(), nullptr, place.right - width,
                     (place.top + place.bottom) / 2 - height / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    picture(m_accept, kAccept, skin::kAcceptImage, kestrel_texts::kOptionsAcceptTip);
    picture(m_defaults, kDefaults, skin::kDefaultsImage, kestrel_texts::kOptionsDefaultsTip);
    picture(m_choose, kChooseFolder, skin::kChooseFolderImage, kestrel_texts::kOptionsChooseTip);
    // Only the close item is greyed; WM_CLOSE is refused in OnMessage as well.
    EnableMenuItem(GetSystemMenu(hwnd(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    CheckDlgButton(hwnd(), kRender, BST_CHECKED);
    // The saved settings are shown only after the buttons are subclassed, so they overwrite
    // nothing that a default set later.
    Show(ReadClientSettings());
    return true;
}

void COptionDlg::Show(const ClientSettings& settings) {
    CheckRadioButton(hwnd(), kFullScreen, kWindow, settings.windowed ? kWindow : kFullScreen);
    CheckDlgButton(hwnd(), kDynamicLight, settings.dynamicLight ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextW(hwnd(), kFolder, win32ui::Wide(settings.capPath).c_str());
}

ClientSettings COptionDlg::Shown() const {
    ClientSettings shown;
    shown.dynamicLight = IsDlgButtonChecked(hwnd(), kDynamicLight) == BST_CHECKED;
    // Windowed is true only when the window radio button is checked. The render button is not read
    // at all.
    shown.windowed = IsDlgButtonChecked(hwnd(), kWindow) == BST_CHECKED;
    shown.capPath = win32ui::Narrow(win32ui::WindowText(Item(kFolder)));
    return shown;
}

void COptionDlg::OnAccept() {
    // A settings file that cannot be written is not reported: the game keeps its old options.
    (void)WriteClientSettings(Shown());
    End(0);
}

void COptionDlg::OnDefaults() {
    CheckDlgButton(hwnd(), kRender, BST_CHECKED);
    EnableWindow(Item(kDynamicLight), TRUE);
    // The controls' current values go through WithDisplayDefaults and are shown again. Nothing is
    // written until the player accepts.
    Show(WithDisplayDefaults(Shown()));
}

void COptionDlg::OnChooseFolder() {
    // The empty start makes the browser open in the current directory, not in the folder typed in
    // the edit box. Cancelling leaves the box unchanged.
    const std::string chosen = ChooseFolder(hwnd(), kestrel_texts::kFolderTitle, std::string());
    if (!chosen.empty()) {
        SetDlgItemTextW(hwnd(), kFolder, win32ui::Wide(chosen).c_str());
    }
}

bool COptionDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case WM_COMMAND:
            // Breaking here leaves the outer switch, so notifications other than clicks go to
            // Dialog::OnMessage.
            if (HIWORD(wParam) != BN_CLICKED) {
                break;
            }
            switch (LOWORD(wParam)) {
                case kAccept:
                    OnAccept();
                    break;
                case kDefaults:
                    OnDefaults();
                    break;
                case kChooseFolder:
                    OnChooseFolder();
                    break;
                default:
                    break;  // Enter and Escape (IDOK, IDCANCEL) do not close the dialog
            }
            result = 0;
            return true;
        case WM_CLOSE:
            result = 0;
            return true;  // only accepting closes it
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
            // The dialog and every control, the edit box included, lie on the skin's paper.
            if (!Dialog::OnMessage(message, wParam, lParam, result)) {
                SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
                result = reinterpret_cast<LRESULT>(m_face);
            }
            return true;
        case WM_LBUTTONDOWN: {
            // The free area moves the dialog, as the skin window's picture does.
            POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ClientToScreen(hwnd(), &at);
            // Posting WM_NCLBUTTONDOWN as a caption hit starts the system's move loop. The capture
            // is released first so that loop can take the mouse.
            ReleaseCapture();
            PostMessageW(hwnd(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
            result = 0;
            return true;
        }
        default:
            break;
    }
    return Dialog::OnMessage(message, wParam, lParam, result);
}
