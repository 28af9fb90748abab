// The news page inside the skin. It shows the publisher's page as part of the window: no border,
// no scroll bars, no context menu, no dialogs or new windows of its own, and a page that cannot
// load leaves the area quiet. The page's scripts find a small `window.external` object: reading a
// property whose name begins with "xxy" gives "Wibble", any other name fails.
//
// Built with the web engine when it is available. Without it, or when the window is made to do
// without it, the area shows a plain text with a link that opens the page in the desktop's
// browser.
#pragma once

#include <QUrl>
#include <QWidget>
#include <string>

class CNewsView : public QWidget {
    Q_OBJECT

public:
    // With `webEngine` false (or a build without it) the view shows the plain link.
    explicit CNewsView(QWidget* parent = nullptr, bool webEngine = HasWebEngine());

    // Starts loading the page; nothing is reported when it fails.
    void Navigate(const QUrl& url);

    // True when this build shows pages with the web engine.
    static bool HasWebEngine();
    // Whether the launcher's window shows its news page with the web engine: when the build has
    // it and the program does not run as the superuser. There the engine's sandbox cannot start,
    // and an engine showing remote pages without it would give a page's flaws the whole system;
    // `why` then says so.
    static bool WebEngineAllowed(std::string& why);

    // True when this view shows the page with the web engine.
    bool ShowsWebEngine() const { return m_web; }
    // The widget that shows the page (the web view, or the fallback's label).
    QWidget* PageWidget() const { return m_page; }

Q_SIGNALS:
    // The page finished loading (ok) or could not be loaded.
    void LoadFinished(bool ok);

private:
    void CreateLink();
    void CreateWebView();

    QWidget* m_page = nullptr;
    bool m_web = false;
};

// The script that gives a page its `window.external` object.
QString ExternalObjectScript();
