#include "quillon/ui/window_program.h"

#include <QApplication>
#include <QPixmap>
#include <cstdio>

#include "quillon/ui/quillon_dlg.h"
#include "quillon/ui/tray.h"
#include "ui/resource_bytes.h"

namespace {

// The program's icon: resource DATA/128.
constexpr int kIconResource = 128;

}  // namespace

int RunQuillonWindow(int& argc, char** argv, const std::string& commandLine,
                     const std::function<void(std::function<void()>)>& setStopHandler) {
    QApplication app(argc, argv);
    // The window hides to the tray; only the program's own end leaves the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap picture;
    (void)picture.loadFromData(ResourceBytes(kIconResource), "PNG");  // no icon: a blank one
    const QIcon icon(picture);
    QApplication::setWindowIcon(icon);

    QtTray tray(icon);
    // The run's log on standard output, as the console program writes it.
    CQuillonDlg dialog(icon, tray, stdout);
    QObject::connect(&dialog, &CQuillonDlg::QuitRequested, &app, &QCoreApplication::quit);
    setStopHandler([&dialog] {
        QMetaObject::invokeMethod(
            &dialog, [&dialog] { dialog.StopAndEnd(); }, Qt::QueuedConnection);
    });
    dialog.OnInitDialog(commandLine);
    (void)QApplication::exec();
    setStopHandler(nullptr);
    dialog.Shutdown();
    return dialog.ExitCode();
}
