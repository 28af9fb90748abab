// The news page inside the skin: the system's WebBrowser control hosted through OLE with the
// answers of CCustomControlSite (no border, no scroll bars, no context menu, silent, no new
// windows, the page's window.external). Where the system has no HTML engine (as under a Wine
// without one), the area shows a short text and a link that opens the page in the player's
// browser instead.
#pragma once

#include <memory>
#include <string>

#include "kestrel/win32/hyperlink.h"
#include "kestrel/win32/news_host.h"
#include "ui/win32/window.h"

class CNewsView : public win32ui::Window {
public:
    CNewsView();
    ~CNewsView() override;

    // Makes the view as control `id` of `parent` at `place` and starts loading `url`; nothing is
    // reported when the page cannot load. Without a `url` the area stays empty.
    bool Create(HWND parent, int id, const RECT& place, const std::string& url);

    // True when the view shows the page in the browser (not the fallback).
    bool HasBrowser() const { return m_browser != nullptr; }
    // The fallback's link (null with a browser).
    const CHyperLink* Link() const { return m_link.get(); }
    HWND Caption() const { return m_caption; }

    // Whether the system can show HTML pages here: it has the engine behind the WebBrowser
    // control.
    static bool HtmlEngineAvailable();

    // The fallback's background, the colour of the skin's news frame.
    static constexpr COLORREF kPaperColour = RGB(244, 234, 216);

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool CreateBrowser(const std::string& url);
    void CreateFallback(const std::string& url);
    void CloseBrowser();

    CImpIDispatch m_external;
    std::unique_ptr<CCustomControlSite> m_site;
    IOleObject* m_object = nullptr;
    IWebBrowser2* m_browser = nullptr;
    DWORD m_eventsCookie = 0;
    IConnectionPoint* m_events = nullptr;
    HBRUSH m_paper = nullptr;
    HWND m_caption = nullptr;
    std::unique_ptr<CHyperLink> m_link;
    HFONT m_font = nullptr;
};
