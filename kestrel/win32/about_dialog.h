// The About box: the icon, the version, a build line, the publisher's notice and two links, the
// game portal and the publisher's home page. It closes with its button or Escape.
#pragma once

#include <string>

#include "kestrel/win32/hyperlink.h"
#include "ui/win32/dialog.h"

class CAboutDlg : public win32ui::Dialog {
public:
    static constexpr int kPortalLink = 1032;
    static constexpr int kHomeLink = 1033;

    CAboutDlg(std::string portalUrl, std::string homeUrl);
    ~CAboutDlg() override;

    const CHyperLink& PortalLink() const { return m_portal; }
    const CHyperLink& HomeLink() const { return m_home; }

protected:
    win32ui::DialogTemplate Template() const override;
    bool OnInitDialog() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    std::string m_portalUrl;
    std::string m_homeUrl;
    CHyperLink m_home;
    CHyperLink m_portal;
    HICON m_icon = nullptr;
};
