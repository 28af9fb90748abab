/*
 * Tests CNewsView, which shows the news page either in a web engine view or, without one, as a
 * link label. In builds with KESTREL_WEBENGINE, a fixture serves one HTML page from nginx and
 * shows the view at the window's news rectangle. The page's script probes window.external with six
 * names, stores what each returns, then calls alert and confirm. Tests read those results back
 * through Evaluate after Load has waited for the page. The link test at the end needs no server
 * and runs in every build.
 */
#include "kestrel/ui/news_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "tests/support/nginx.h"

#if KESTREL_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#endif

namespace {

using testing_support::NginxOptions;
using testing_support::NginxServer;
using testing_support::WriteFile;

#if KESTREL_WEBENGINE

// Runs a script in the shown page and waits for its result.
QVariant Evaluate(CNewsView& news, const QString& script) {
    // The cast relies on PageWidget being the web view, as it is for a default-built CNewsView;
    // the link test below shows that a view made without the engine gives a QLabel instead.
    auto* view = static_cast<QWebEngineView*>(news.PageWidget());
    QVariant result;
    bool done = false;
    // runJavaScript answers asynchronously, so the callback stores the value and raises done while
    // qWaitFor spins the event loop. On a 20 s timeout the expectation fails and an invalid
    // QVariant is returned.
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000)) << script.toStdString();
    return result;
}

// A news page served by nginx on loopback, shown at the window's news rectangle.
class NewsViewTest : public testing::Test {
protected:
    // Only the server name is set; the other nginx options keep their defaults.
    void SetUp() override {
        NginxOptions options;
        options.serverName = "127.0.0.1";
        server = std::make_unique<NginxServer>(options);
        // The 2000x3000 div makes the page far larger than the 385x485 view, which
        // LargePageShowsNoScrollBars needs. read turns a thrown exception into "error: " plus its
        // name. afterAlert becomes "reached" only if alert and confirm return without waiting for
        // a player.
        WriteFile(server->root() + "/tarn-2/tarn-2.html", R"(<!doctype html>
<html><head><style>body { margin: 0; background: #fde9cd; }
#big { width: 2000px; height: 3000px; background: #800000; }</style></head>
<body><div id="big"></div>
<script>
  var seen = {};
  function read(name) {
    try { return String(window.external[name]); } catch (e) { return 'error: ' + e.name; }
  }
  ['xxyyzz', 'xxyABC', '\uff58\uff58\uff59full', 'foo', 'xx', 'XXYyzz'].forEach(function (n) {
    seen[n] = read(n);
  });
  var afterAlert = 'not reached';
  alert('a dialog a page should never show');
  confirm('nor this');
  afterAlert = 'reached';
</script></body></html>)");
        ASSERT_TRUE(server->Start()) << server->ErrorLog();
        news = std::make_unique<CNewsView>();
        // These numbers are the window's news rectangle; LargePageShowsNoScrollBars expects the
        // page's client area to be exactly 385 by 485.
        news->setGeometry(43, 113, 385, 485);
        news->show();
    }

    // The spy is attached before Navigate so that a LoadFinished sent at once is not missed. The
    // result is false on a 30 s timeout, and otherwise the signal's bool argument, which reports
    // whether the page loaded.
    bool Load(const std::string& url) {
        QSignalSpy finished(news.get(), &CNewsView::LoadFinished);
        news->Navigate(QUrl(QString::fromStdString(url)));
        if (!finished.wait(30000)) {
            return false;
        }
        return finished.takeFirst().at(0).toBool();
    }

    std::unique_ptr<NginxServer> server;
    std::unique_ptr<CNewsView> news;
};

// Each row pairs a name with what the page stored for it: Wibble when window.external answered, or
// a TypeError when the lookup threw.
TEST_F(NewsViewTest, ExternalObjectAnswersWibbleOnlyForNamesBeginningWithXxy) {
    ASSERT_TRUE(Load(server->Url("tarn-2/tarn-2.html")));
    const std::array<std::pair<const char*, const char*>, 6> rows{{
        {"xxyyzz", "Wibble"},
        {"xxyABC", "Wibble"},
        {"\uff58\uff58\uff59full", "Wibble"},  // full-width letters compare as plain ones
        {"foo", "error: TypeError"},
        {"xx", "error: TypeError"},
        {"XXYyzz", "error: TypeError"},  // the comparison keeps letter case
    }};
    for (const auto& [name, expected] : rows) {
        SCOPED_TRACE(name);
        // The name is wrapped in single quotes to make a string key into the page's seen object.
        const QString script = QStringLiteral("seen[%1]")
                                   .arg(QString::fromUtf8(name)
                                            .toHtmlEscaped()
                                            .prepend(QLatin1Char('\''))
                                            .append(QLatin1Char('\'')));
        EXPECT_EQ(Evaluate(*news, script).toString().toStdString(), expected);
    }
}

TEST_F(NewsViewTest, PageDialogsAreSilentAndScriptsGoOn) {
    ASSERT_TRUE(Load(server->Url("tarn-2/tarn-2.html")));
    // "reached" proves that alert and confirm returned on their own, so the rest of the script
    // ran.
    EXPECT_EQ(Evaluate(*news, QStringLiteral("afterAlert")).toString(), QStringLiteral("reached"));
    // No visible dialog of any kind may be among the top-level widgets after those calls.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible() && qobject_cast<QDialog*>(widget) != nullptr)
            << "a dialog is shown: " << widget->metaObject()->className();
    }
    // A page cannot open a window of its own either.
    EXPECT_EQ(Evaluate(*news, QStringLiteral("String(window.open('about:blank'))")).toString(),
              QStringLiteral("null"));
}

TEST_F(NewsViewTest, LargePageShowsNoScrollBars) {
    ASSERT_TRUE(Load(server->Url("tarn-2/tarn-2.html")));
    // With scroll bars the client area would be narrower than the view by the bar's width.
    EXPECT_EQ(Evaluate(*news, QStringLiteral("window.innerWidth")).toInt(), 385);
    EXPECT_EQ(Evaluate(*news, QStringLiteral("document.documentElement.clientWidth")).toInt(), 385);
    EXPECT_EQ(Evaluate(*news, QStringLiteral("document.documentElement.clientHeight")).toInt(),
              485);
    EXPECT_GT(Evaluate(*news, QStringLiteral("document.documentElement.scrollHeight")).toInt(),
              485);
}

TEST_F(NewsViewTest, RightClickShowsNoMenu) {
    ASSERT_TRUE(Load(server->Url("tarn-2/tarn-2.html")));
    // The event goes to the page widget's focus proxy when it has one, and otherwise to the page
    // widget itself.
    QWidget* target = news->PageWidget()->focusProxy() != nullptr ? news->PageWidget()->focusProxy()
                                                                  : news->PageWidget();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(50, 50),
                            target->mapToGlobal(QPoint(50, 50)));
    QApplication::sendEvent(target, &event);
    // This gives any menu 200 ms to appear before the top-level widgets are checked.
    QTest::qWait(200);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible() && qobject_cast<QMenu*>(widget) != nullptr);
    }
    // The page widget itself is set to offer no context menu.
    EXPECT_EQ(news->PageWidget()->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST_F(NewsViewTest, PageThatCannotLoadLeavesTheAreaQuiet) {
    // Load is pointed at a free loopback port, with no server started on it, so the load must fail
    // and Load returns false.
    const uint16_t closed = testing_support::FreeLoopbackPort();
    EXPECT_FALSE(Load("http://127.0.0.1:" + std::to_string(closed) + "/tarn-2/tarn-2.html"));
    // The pause gives an error page time to render before the body text is read.
    QTest::qWait(300);
    // No error page: the document holds no text at all.
    EXPECT_EQ(Evaluate(*news, QStringLiteral("document.body ? document.body.innerText : ''"))
                  .toString()
                  .trimmed(),
              QString());
}

#endif

// Without the web engine (a build without it, or a window made to do without it).
TEST(NewsViewLinkTest, ShowsALinkThatOpensThePage) {
    // The second argument builds the view without the web engine, so Navigate shows a label whose
    // text carries the URL.
    CNewsView news(nullptr, false);
    EXPECT_FALSE(news.ShowsWebEngine());
    news.Navigate(QUrl(QStringLiteral("http://news.example.test/tarn-2/tarn-2.html")));
    auto* label = qobject_cast<QLabel*>(news.PageWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(
        label->text().contains(QStringLiteral("http://news.example.test/tarn-2/tarn-2.html")));
}

}  // namespace
