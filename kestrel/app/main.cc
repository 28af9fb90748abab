// kestrel: the launcher in its skinned window.
//
//   kestrel [SERVER_URL]
//
// One copy runs per user; a second one says so in a message box and ends. The launcher works in
// its own folder, updates the game there through the publisher's patch server (or SERVER_URL),
// and starts it when the player presses play.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <string>

#include "kestrel/session/startup.h"
#include "kestrel/texts.h"
#include "kestrel/ui/background_wnd.h"
#include "kestrel/ui/main_window.h"

int main(int argc, char** argv) {
    LauncherStartUp startUp;
    const LauncherStart start = startUp.Start();
    // The web engine shares its surfaces with the window; this must be said before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (start == LauncherStart::AlreadyRunning) {
        QMessageBox box(QMessageBox::Warning, QFileInfo(QString::fromLocal8Bit(argv[0])).fileName(),
                        QString::fromUtf8(kestrel_texts::kAlreadyRunning), QMessageBox::Ok);
        box.exec();
        return 0;
    }
    if (start == LauncherStart::Refused) {
        QMessageBox box(QMessageBox::Critical,
                        QFileInfo(QString::fromLocal8Bit(argv[0])).fileName(),
                        QString::fromStdString(startUp.Problem()), QMessageBox::Ok);
        box.exec();
        return 1;
    }
    if (start != LauncherStart::Run) {
        return 1;
    }

    CBackgroundWnd skin;
    if (!skin.CreateBackground()) {
        return 1;
    }
    LauncherOptions options;
    if (argc > 1) {
        options.commandLine = argv[1];
    }
    options.executablePath = startUp.ExecutablePath();
    CKestrelDlg dialog(&skin, options);
    QObject::connect(&dialog, &CKestrelDlg::QuitRequested, &app, &QCoreApplication::quit);
    dialog.OnInitDialog();
    skin.show();
    const int status = app.exec();
    dialog.Shutdown();
    return status;
}
