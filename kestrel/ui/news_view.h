// The news page inside the skin. It shows the publisher's page as part of the window: no border,
// no scroll bars, no context menu, no dialogs or new windows of its own, and a page that cannot
// load leaves the area quiet. The page's scripts find a small `window.external` object: reading a
// property whose name begins with "xxy" gives "Wibble", any other name fails.
//
// Built with the web engine when it is available; otherwise the area shows a plain text with a
// link that opens the page in the desktop's browser.
#pragma once

#include <QUrl>
#include <QWidget>

class CNewsView : public QWidget {
    Q_OBJECT

public:
    explicit CNewsView(QWidget* parent = nullptr);

    // Starts loading the page; nothing is reported when it fails.
    void Navigate(const QUrl& url);

    // True when this build shows pages with the web engine.
    static bool HasWebEngine();

    // The widget that shows the page (the web view, or the fallback's label).
    QWidget* PageWidget() const { return m_page; }

Q_SIGNALS:
    // The page finished loading (ok) or could not be loaded.
    void LoadFinished(bool ok);

private:
    QWidget* m_page = nullptr;
};

// The script that gives a page its `window.external` object.
QString ExternalObjectScript();
