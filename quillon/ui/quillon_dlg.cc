/*
 * Presents the downloader's logic as a Qt window. CQuillonProgram, built with this window as its
 * view, drives it, and each Show call from any thread runs its change on the window's thread and
 * returns after. The retry and exit buttons hand the user's actions to the controller. Close,
 * Escape and minimising hide the window to the tray, a left click on the icon restores it, and
 * m_bTrayIcon follows whether the icon is shown. Shutdown stops a worker while still answering its
 * calls, and Quit leaves the event loop through QuitRequested.
 */
#include "quillon/ui/quillon_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "quillon/core/texts.h"
#include "ui/blocking_call.h"
#include "ui/dialog_units.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Q(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// The program gets this window as its view and offers retry; the tray's click is routed to
// RestoreFromTray until the destructor clears it.
CQuillonDlg::CQuillonDlg(const QIcon& icon, IQuillonTray& tray, std::FILE* log,
                         QuillonServices services)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      m_tray(tray),
      m_program(std::make_unique<CQuillonProgram>(*this, log, QuillonRetry::kOffered,
                                                  std::move(services))) {
    setWindowTitle(Q(quillon_texts::kCaption));
    setWindowIcon(icon);
    setFont(DialogFont());
    CreateControls();
    m_tray.onClicked = [this] { RestoreFromTray(); };
}

CQuillonDlg::~CQuillonDlg() {
    Shutdown();
    m_tray.onClicked = nullptr;
}

void CQuillonDlg::CreateControls() {
    const DialogUnits du(font());
    setFixedSize(du.Size(244, 99));
    // Captions take id 0 and get no object name, so Item finds only the numbered controls.
    const auto label = [&](const char* text, int x, int y, int w, int h, int id = 0) {
        auto* control = new QLabel(Q(text), this);
        control->setGeometry(du.Rect(x, y, w, h));
        control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (id != 0) {
            control->setObjectName(QString::number(id));
        }
        return control;
    };
    m_status = label(quillon_texts::kUnknown, 7, 4, 208, 8, kIdStatus);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QString::number(kIdProgress));
    m_progress->setGeometry(du.Rect(6, 18, 231, 9));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    label(quillon_texts::kDownloadedCaption, 6, 32, 60, 8);
    m_downloaded = label(quillon_texts::kUnknown, 72, 32, 46, 8, kIdDownloaded);
    label(quillon_texts::kPercentCaption, 128, 32, 60, 8);
    m_percent = label("0 %", 192, 32, 43, 8, kIdPercent);
    label(quillon_texts::kTotalCaption, 6, 44, 58, 8);
    m_total = label(quillon_texts::kUnknown, 72, 44, 46, 8, kIdTotal);
    label(quillon_texts::kSpeedCaption, 128, 44, 60, 8);
    m_speed = label(quillon_texts::kUnknown, 192, 45, 43, 8, kIdSpeed);
    label(quillon_texts::kRemainingCaption, 6, 56, 64, 8);
    m_remaining = label(quillon_texts::kUnknown, 72, 56, 46, 8, kIdRemaining);
    label(quillon_texts::kRateCaption, 128, 56, 62, 20);
    m_rate = new QLineEdit(this);
    m_rate->setObjectName(QString::number(kIdRate));
    m_rate->setGeometry(du.Rect(192, 58, 25, 12));
    // Digits only, at most four; the pattern also accepts empty text, so the rate may be cleared.
    m_rate->setMaxLength(4);
    m_rate->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_rate));
    label(quillon_texts::kRateUnit, 221, 60, 15, 8);
    m_retry = new QPushButton(Q(quillon_texts::kRetry), this);
    m_retry->setObjectName(QString::number(kIdRetry));
    m_retry->setGeometry(du.Rect(148, 78, 43, 16));
    m_exit = new QPushButton(Q(quillon_texts::kExit), this);
    m_exit->setObjectName(QString::number(kIdExit));
    m_exit->setGeometry(du.Rect(195, 78, 43, 16));
    for (QPushButton* button : {m_retry, m_exit}) {
        button->setAutoDefault(false);  // Enter presses no button
    }
    label(quillon_texts::kCredit, 6, 86, 137, 8);

    // Retry hands the rate edit's current text to StartWorker; whether the exit button stops or
    // exits is the controller's choice.
    connect(m_retry, &QPushButton::clicked, this,
            [this] { controller().StartWorker(m_rate->text().toStdString()); });
    connect(m_exit, &QPushButton::clicked, this, [this] { controller().OnStopOrExit(); });
}

QWidget* CQuillonDlg::Item(int id) const {
    // Controls are named by their numeric id, so Item(1003) finds the status line; a caption or an
    // unknown id gives nullptr.
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CQuillonDlg::OnInitDialog(const std::string& commandLine) {
    // Start runs before the window shows, since it decides controller().shown(): with "hide" the
    // window stays hidden here.
    m_program->Start(commandLine);
    if (controller().shown()) {
        show();
    }
}

void CQuillonDlg::Shutdown() {
    if (m_shuttingDown) {
        return;
    }
    // Set first, so closeEvent accepts closes and a queued worker-done is skipped while Shutdown
    // waits for the worker.
    m_shuttingDown = true;
    // The worker's calls wait for this thread: keep answering them until it has ended. A timer
    // wakes the wait to look at the worker between events.
    QTimer tick;
    tick.start(10);
    controller().Shutdown([] { QApplication::processEvents(QEventLoop::WaitForMoreEvents); });
    if (m_bTrayIcon) {
        // The flag stays true when Remove reports the icon still visible.
        m_bTrayIcon = !m_tray.Remove();
    }
}

void CQuillonDlg::StopAndEnd() { m_program->StopFromOutside(); }

void CQuillonDlg::HideToTray() {
    if (!m_tray.Available()) {
        // Hidden without a tray the window could never come back: it stays on the task bar.
        if (!m_noTraySaid) {
            m_noTraySaid = true;
            std::fputs(
                "Quillon: the desktop has no notification area; the window stays on the "
                "task bar\n",
                stderr);
        }
        showMinimized();
        return;
    }
    // The minimised state goes before hiding, so the hidden window holds no minimised state and
    // the deferred check in changeEvent finds none.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
    m_bTrayIcon = m_tray.Add(quillon_texts::kTrayTip,
                             {quillon_texts::kBalloonTitle, quillon_texts::kBalloonText, 10000});
}

void CQuillonDlg::RestoreFromTray() {
    // The controller learns that the window is seen before it shows; both a tray click and
    // ShowWindow(true) come here.
    controller().SetShown(true);
    showNormal();
    raise();
    activateWindow();
    if (m_bTrayIcon) {
        m_bTrayIcon = !m_tray.Remove();
    }
}

void CQuillonDlg::closeEvent(QCloseEvent* event) {
    // The application's quit closes every window first, and a refused close would cancel it.
    if (m_shuttingDown || m_quitting) {
        event->accept();
        return;
    }
    // Ignored, the close leaves the window alive; it goes to the tray instead.
    event->ignore();
    HideToTray();
}

void CQuillonDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        // QDialog would accept on Enter and reject on Escape, both of which close it; here Enter
        // does nothing and Escape hides to the tray.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();  // OK does nothing
            return;
        case Qt::Key_Escape:
            event->accept();
            HideToTray();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CQuillonDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray.Available()) {
        // Minimising goes to the tray; the window system finishes its change first.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) {
                HideToTray();
            }
        });
    }
}

void CQuillonDlg::SetPercent(int percent) {
    // With 42, the bar stands at 42 and the label reads "42 %".
    m_progress->setValue(percent);
    m_percent->setText(Q(quillon_texts::Percent(percent)));
}

void CQuillonDlg::ShowStatus(const std::string& text) {
    // The lambda takes `text` by reference, which holds because the call returns only after the
    // window has applied it.
    RunOnThreadOf(this, [&] { m_status->setText(Q(text)); });
}

void CQuillonDlg::ShowTotal(const std::string& text) {
    RunOnThreadOf(this, [&] { m_total->setText(Q(text)); });
}

void CQuillonDlg::ShowFigures(const QuillonFigures& figures) {
    RunOnThreadOf(this, [&] {
        m_downloaded->setText(Q(figures.downloaded));
        SetPercent(figures.percent);
        if (figures.speed) {
            m_speed->setText(Q(*figures.speed));
        }
        if (figures.remaining) {
            m_remaining->setText(Q(*figures.remaining));
        }
    });
}

void CQuillonDlg::ShowPercent(int percent) {
    RunOnThreadOf(this, [&] { SetPercent(percent); });
}

void CQuillonDlg::ShowButtons(const QuillonButtons& buttons) {
    RunOnThreadOf(this, [&] {
        m_retry->setEnabled(buttons.retryEnabled);
        m_exit->setText(Q(buttons.exitText));
    });
}

void CQuillonDlg::ShowRateLimit(const std::string& text) {
    RunOnThreadOf(this, [&] { m_rate->setText(Q(text)); });
}

void CQuillonDlg::ShowWindow(bool shown) {
    RunOnThreadOf(this, [&] {
        if (shown) {
            RestoreFromTray();
        } else {
            HideToTray();
        }
    });
}

void CQuillonDlg::PostWorkerDone(int result) {
    // Queued, so OnWorkerDone runs later on the window's thread and never inside the worker;
    // result is copied into the call.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            if (!m_shuttingDown) {  // else Shutdown collects the worker
                m_program->OnWorkerDone(result);
            }
        },
        Qt::QueuedConnection);
}

void CQuillonDlg::Quit() {
    // Set before the signal, so that the application's quit, closing every window, finds
    // closeEvent accepting.
    m_quitting = true;
    if (m_bTrayIcon) {
        m_bTrayIcon = !m_tray.Remove();
    }
    Q_EMIT QuitRequested();
}
