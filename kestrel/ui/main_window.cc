/*
 * Holds the launcher's controls as a transparent child laid over the skin window. OnInitDialog
 * runs once the skin window has its size: it builds the news view, buttons and status area,
 * connects them to a LauncherController, and starts the update session. The controller calls back
 * through View, ButtonsChanged, ShowError, PostSessionFinished and Quit, while button clicks and
 * the home-page check box are forwarded to it. Until Quit sets m_quitting, the event filter
 * swallows every close event of the skin window.
 */
#include "kestrel/ui/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QRegion>
#include <QUrl>

#include "common/deployment.h"
#include "common/log.h"
#include "kestrel/texts.h"
#include "kestrel/ui/about_dialog.h"
#include "kestrel/ui/news_view.h"
#include "kestrel/ui/option_dialog.h"
#include "kestrel/ui/qt_session_view.h"
#include "kestrel/ui/skin_ids.h"
#include "kestrel/ui/url_opener.h"

namespace {

// The period at which the exit timer repeats QuitRequested after Quit.
constexpr int kExitTimerMs = 1000;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// The program's icon, drawn with the skin's pictures.
QIcon SkinIcon() {
    QPixmap picture;
    if (!picture.loadFromData(SkinResource(skin::kIconImage), "PNG")) {
        return {};
    }
    return QIcon(picture);
}

}  // namespace

CKestrelDlg::CKestrelDlg(CBackgroundWnd* skin, LauncherOptions options)
    : QWidget(skin), m_skin(skin), m_launcherOptions(std::move(options)) {
    setFont(LauncherDialogFont());
    // The dialog draws no background, so the skin picture shows through it.
    setAttribute(Qt::WA_NoSystemBackground);
    m_exitTimer.setInterval(kExitTimerMs);
    // A QTimer repeats unless made single-shot, so QuitRequested is emitted again every second for
    // as long as the timer runs.
    connect(&m_exitTimer, &QTimer::timeout, this, [this] { Q_EMIT QuitRequested(); });
}

CKestrelDlg::~CKestrelDlg() { Shutdown(); }

void CKestrelDlg::OnInitDialog() {
    // Covers the whole picture, using the size CreateBackground stored on the skin window.
    setGeometry(0, 0, m_skin->m_nWidth, m_skin->m_nHeight);
    const QIcon icon = SkinIcon();
    m_skin->setWindowIcon(icon);
    // The skin's own menu stands in for the system menu a frameless window lacks.
    m_skin->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_skin, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowSkinMenu(at); });
    // Enter, Escape and the window's close never end the launcher: only exit, play or a restart.
    m_skin->installEventFilter(this);

    const Deployment deployment = GetDeployment();
    std::string plainBecause;
    // WebEngineAllowed fills plainBecause with the reason when the web view is not allowed; the
    // reason is logged below.
    m_news = new CNewsView(this, CNewsView::WebEngineAllowed(plainBecause));
    m_news->setGeometry(skin::ControlRect(skin::kNewsPage));
    // A deployment without a news page leaves the area empty.
    if (!deployment.newsUrl.empty()) {
        // Logged only when a web engine exists but the view still shows the page as a link.
        if (CNewsView::HasWebEngine() && !m_news->ShowsWebEngine()) {
            WriteLog("Show news page [" + deployment.newsUrl + "] => As a link: " + plainBecause);
        }
        m_news->Navigate(QUrl(QString::fromStdString(deployment.newsUrl)));
    }

    const auto button = [this](int id, int image, const char* tip, bool enabled) {
        auto* created = new CImageButton(this);
        created->SetImage(image);
        created->SetToolTipText(Text(tip));
        created->setEnabled(enabled);
        // The position comes from the skin rectangle and the size from the image strip's frame.
        created->setGeometry(QRect(skin::ControlRect(id).topLeft(), created->size()));
        return created;
    };
    m_retry = button(skin::kRetryButton, skin::kRetryImage, kestrel_texts::kRetryTip, false);
    m_play = button(skin::kPlayButton, skin::kPlayImage, kestrel_texts::kPlayTip, false);
    m_options = button(skin::kOptionsButton, skin::kOptionsImage, kestrel_texts::kOptionsTip, true);
    m_stopExit = button(skin::kStopExitButton, skin::kStopImage, kestrel_texts::kStopTip, true);
    m_report = button(skin::kReportButton, skin::kReportImage, kestrel_texts::kReportTip,
                      !deployment.supportUrl.empty());

    m_status = CreateStatusArea(this, m_skin);
    // Runs after CreateStatusArea, so the labels exist when the skin window takes this font and
    // paints their texts.
    m_skin->AttachDialog(this);
    m_view = new QtSessionView(m_status, this);
    connect(m_view, &QtSessionView::SessionFinished, this,
            [this](int code) { m_controller->OnUpdateFinished(code); });

    // Created after the view and buttons; the lambdas connected here dereference m_controller only
    // when their signal fires.
    m_controller = std::make_unique<LauncherController>(*this, m_launcherOptions);
    connect(m_status.homePage, &CCheckBox::CheckChanged, this,
            [this](bool checked) { m_controller->SetHomePageChecked(checked); });
    connect(m_retry, &QAbstractButton::clicked, this, [this] { m_controller->OnRetry(); });
    connect(m_play, &QAbstractButton::clicked, this, [this] { m_controller->OnPlay(); });
    connect(m_options, &QAbstractButton::clicked, this, [this] { OnOptions(); });
    connect(m_stopExit, &QAbstractButton::clicked, this, [this] { m_controller->OnStopOrExit(); });
    connect(m_report, &QAbstractButton::clicked, this, [this] { OnReportProblem(); });

    // Runs after every child exists, so the mask covers all the controls.
    UpdateWindowRegion();
    m_controller->StartUpdateSession();
}

void CKestrelDlg::Shutdown() {
    // The controller exists only after OnInitDialog, so the destructor may find none.
    if (m_controller != nullptr) {
        m_controller->Shutdown();
    }
}

// Blocks until at least one event arrives, then handles the pending events.
void CKestrelDlg::ServeEvents() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

ISessionView& CKestrelDlg::View() { return *m_view; }

void CKestrelDlg::PostSessionFinished(int code) { m_view->PostSessionFinished(code); }

void CKestrelDlg::Quit() {
    m_quitting = true;
    Q_EMIT QuitRequested();
    // QuitRequested goes out once now and then again each second from the timer.
    m_exitTimer.start();
}

void CKestrelDlg::ButtonsChanged() {
    const LauncherButtons buttons = m_controller->Buttons();
    if (buttons.quitting) {
        return;  // the buttons stay as they are while the launcher ends
    }
    m_play->setEnabled(buttons.playEnabled);
    m_retry->setEnabled(buttons.retryEnabled);
    m_stopExit->SetImage(buttons.stopMode ? skin::kStopImage : skin::kExitImage);
    m_stopExit->SetToolTipText(
        Text(buttons.stopMode ? kestrel_texts::kStopTip : kestrel_texts::kExitTip));
    // repaint paints at once rather than at the next event-loop pass.
    m_play->repaint();
    m_retry->repaint();
}

void CKestrelDlg::ShowError(const std::string& text) {
    // Shown without a nested event loop: the launcher goes on serving its window meanwhile.
    auto* box = new QMessageBox(QMessageBox::Warning, m_skin->windowTitle(),
                                QString::fromStdString(text), QMessageBox::Ok, m_skin);
    // The box deletes itself when closed; application modality blocks the other windows while this
    // call returns at once.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

void CKestrelDlg::OnOptions() {
    auto* dialog = new COptionDlg(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

void CKestrelDlg::OnReportProblem() {
    const std::string page = GetDeployment().supportUrl;
    // Without a support address nothing happens; whether the open succeeded is ignored.
    if (!page.empty()) {
        (void)OpenUrl(QUrl(QString::fromStdString(page)));
    }
}

void CKestrelDlg::OnAbout() {
    const Deployment deployment = GetDeployment();
    auto* about = new CAboutDlg(SkinIcon(), QString::fromStdString(deployment.portalUrl),
                                QString::fromStdString(deployment.homeUrl), this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowModality(Qt::ApplicationModal);
    about->show();
}

bool CKestrelDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_skin && event->type() == QEvent::Close && !m_quitting) {
        // ignore() keeps the skin window open, and returning true stops the close from reaching
        // it.
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CKestrelDlg::UpdateWindowRegion() {
    // Only the controls take the mouse and cover the picture; the labels are the skin's.
    QRegion region;
    // Only direct children count. The mask is the union of their rectangles, so the dialog takes
    // clicks only there and the rest reaches the skin window behind it.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<CLabel*>(child) == nullptr) {
            region += child->geometry();
        }
    }
    setMask(region);
}

void CKestrelDlg::ShowSkinMenu(const QPoint& at) {
    // The menu is parented to the skin window and deletes itself once closed. popup does not
    // block, and `at` is in skin-window coordinates, so it is mapped to global first.
    auto* menu = new QMenu(m_skin);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(Text(kestrel_texts::kAboutMenuEntry), this, [this] { OnAbout(); });
    menu->popup(m_skin->mapToGlobal(at));
}
