// The Options dialog: how the game client displays (3D, dynamic light, full screen or window) and
// where it keeps screenshots, section "Client" of "./config.ini" (ClientSettings, shared with
// every front end). Nothing is written until the player accepts; Escape and the close box do not
// close it.
#pragma once

#include <functional>
#include <string>

#include "kestrel/options/client_settings.h"
#include "kestrel/win32/controls.h"
#include "ui/win32/dialog.h"

class COptionDlg : public win32ui::Dialog {
public:
    static constexpr int kAccept = 1008;
    static constexpr int kDefaults = 1009;
    static constexpr int kRender = 1011;
    static constexpr int kDynamicLight = 1012;
    static constexpr int kFullScreen = 1013;
    static constexpr int kWindow = 1014;
    static constexpr int kFolder = 1016;
    static constexpr int kChooseFolder = 1017;
    static constexpr int kDisplayGroup = 1039;
    static constexpr int kFolderGroup = 1040;
    static constexpr COLORREF kFaceColour = RGB(253, 233, 205);

    COptionDlg();
    ~COptionDlg() override;

    // What the controls show now.
    ClientSettings Shown() const;
    CImageButton& AcceptButton() { return m_accept; }
    CImageButton& DefaultsButton() { return m_defaults; }
    CImageButton& ChooseButton() { return m_choose; }

protected:
    win32ui::DialogTemplate Template() const override;
    bool OnInitDialog() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void Show(const ClientSettings& settings);
    void OnAccept();
    void OnDefaults();
    void OnChooseFolder();

    CImageButton m_accept;
    CImageButton m_defaults;
    CImageButton m_choose;
    HBRUSH m_face = nullptr;
};

// Asks the player for a folder with the shell's folder browser, starting in `start` (the current
// folder when empty). Empty when cancelled.
std::string ChooseFolder(HWND owner, const std::string& title, const std::string& start);
// Replaces the browser (owner, title, start folder); an empty function restores it.
void SetFolderChooserForTesting(
    std::function<std::string(HWND, const std::string&, const std::string&)> chooser);
