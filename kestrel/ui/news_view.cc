/*
 * Builds the news area in one of two forms, chosen once in the constructor: a web view whose page
 * refuses dialogs and new windows, hides scroll bars and error pages and receives the
 * `window.external` script, or a word-wrapped rich-text label whose link opens in the desktop's
 * handler. Without the web engine in the build, CreateWebView also builds the label, so `m_web`
 * stays false. Navigate relies on `m_web` to know which widget `m_page` holds. WebEngineAllowed is
 * the check a caller makes before asking for the web form.
 */
#include "kestrel/ui/news_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "common/platform/process.h"
#include "kestrel/texts.h"
#include "kestrel/ui/url_opener.h"

#if KESTREL_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

// Symbol keys return undefined instead of throwing, so engine lookups such as `Symbol.toPrimitive`
// don't fail. Because the property is non-configurable and non-writable, the page cannot replace
// it; if `external` is already locked, the catch leaves it as it was. `set` returning false makes
// an assignment throw in strict code and do nothing otherwise.
QString ExternalObjectScript() {
    // Names compare on their first three characters with "xxy", full-width letters counting as
    // their plain forms; a name that does not match throws, as reading an unknown member does.
    return QStringLiteral(R"JS(
(function () {
  var wibble = new Proxy({}, {
    get: function (target, name) {
      if (typeof name !== 'string') { return undefined; }
      if (name.normalize('NFKC').slice(0, 3) === 'xxy') { return 'Wibble'; }
      throw new TypeError("Object doesn't support property or method '" + name + "'");
    },
    has: function (target, name) {
      return typeof name === 'string' && name.normalize('NFKC').slice(0, 3) === 'xxy';
    },
    set: function () { return false; }
  });
  try {
    Object.defineProperty(window, 'external', {value: wibble, configurable: false, writable: false});
  } catch (e) {}
})();
)JS");
}

#if KESTREL_WEBENGINE

namespace {

// The page's host answers: every dialog a page could open is refused silently, script errors are
// not shown, and no page opens a window of its own.
class CNewsPage : public QWebEnginePage {
public:
    explicit CNewsPage(QObject* parent) : QWebEnginePage(parent) {}

protected:
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
    // Returning no page drops every request to open a tab or window, links with a target included.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

}  // namespace

// The page is a child of the view, so it lives and dies with it; zero margins let the page fill
// the whole area.
void CNewsView::CreateWebView() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new QWebEngineView(this);
    auto* page = new CNewsPage(view);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    QWebEngineScript external;
    external.setName(QStringLiteral("kestrel-external"));
    external.setSourceCode(ExternalObjectScript());
    // Injecting at document creation, in the main world and in every frame, defines
    // `window.external` before any of the page's own scripts can read it or claim it.
    external.setInjectionPoint(QWebEngineScript::DocumentCreation);
    external.setWorldId(QWebEngineScript::MainWorld);
    external.setRunsOnSubFrames(true);
    page->scripts().insert(external);
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(view);
    connect(view, &QWebEngineView::loadFinished, this, [this, view](bool ok) {
        if (!ok) {
            // A page that cannot load leaves the area empty rather than showing an error.
            view->page()->setHtml(QString());
        }
        Q_EMIT LoadFinished(ok);
    });
    // Navigate casts `m_page` by `m_web`, so the two are set together and only here.
    m_page = view;
    m_web = true;
}

bool CNewsView::HasWebEngine() { return true; }

#else

// Asking for the web engine here still yields the label, with `m_web` left false.
void CNewsView::CreateWebView() { CreateLink(); }

bool CNewsView::HasWebEngine() { return false; }

#endif

CNewsView::CNewsView(QWidget* parent, bool webEngine) : QWidget(parent) {
    if (webEngine) {
        CreateWebView();
    } else {
        CreateLink();
    }
}

// The 8-pixel margins keep the text off the skin's edges, and AlignTop holds it at the top. With
// mouse-only link interaction, a click emits linkActivated, and the opener's result is ignored.
void CNewsView::CreateLink() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* label = new QLabel(this);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setContextMenuPolicy(Qt::NoContextMenu);
    connect(label, &QLabel::linkActivated, this,
            [](const QString& link) { (void)OpenUrl(QUrl(link)); });
    layout->addWidget(label, 0, Qt::AlignTop);
    m_page = label;
}

void CNewsView::Navigate(const QUrl& url) {
#if KESTREL_WEBENGINE
    if (m_web) {
        static_cast<QWebEngineView*>(m_page)->load(url);
        return;
    }
#endif
    // The href gets the fully encoded address and the link text the display form, both
    // HTML-escaped so that a quote or `<` in the address cannot break the markup; for example,
    // `?a=1&b=2` becomes `?a=1&amp;b=2` in both.
    auto* label = static_cast<QLabel*>(m_page);
    label->setText(QString::fromUtf8(kestrel_texts::kNewsUnavailable) +
                   QStringLiteral("<br><a href=\"") +
                   url.toString(QUrl::FullyEncoded).toHtmlEscaped() + QStringLiteral("\">") +
                   url.toDisplayString().toHtmlEscaped() + QStringLiteral("</a>"));
    // The label has nothing left to load, so success is reported at once, before Navigate returns.
    Q_EMIT LoadFinished(true);
}

// The build check comes first, so `why` names the absent engine even for the superuser; on success
// `why` is emptied.
bool CNewsView::WebEngineAllowed(std::string& why) {
    if (!HasWebEngine()) {
        why = "built without the web engine";
        return false;
    }
    if (platform::RunsAsSuperUser()) {
        why = "the web engine runs without its sandbox as root";
        return false;
    }
    why.clear();
    return true;
}
