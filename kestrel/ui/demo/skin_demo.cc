// The skinned window with sample status, buttons and the check box, for looking at the skin:
//
//   kestrel-skin-demo [--measure]
//
// --measure paints the window once, prints the process's resident memory and exits.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/resource.h"
#include "kestrel/ui/background_wnd.h"
#include "kestrel/ui/controls.h"
#include "kestrel/ui/qt_session_view.h"
#include "kestrel/ui/skin_ids.h"
#include "kestrel/ui/status_area.h"

namespace {

// Reads the VmRSS line of /proc/self/status, which is given in kB. Returns -1 when the file cannot
// be read or the key is absent. After each key that does not match, getline skips the rest of its
// line so the next read starts at the next key.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        std::getline(status, key);
    }
    return -1;
}

// Only the top-left of the control's skin rectangle is used; the size comes from SetImage, which
// sets it to one frame of the strip.
CImageButton* Button(QWidget* parent, int id, int image, const char* tip, bool enabled) {
    auto* button = new CImageButton(parent);
    button->SetImage(image);
    button->SetToolTipText(QString::fromUtf8(tip));
    button->move(skin::ControlRect(id).topLeft());
    button->setEnabled(enabled);
    return button;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool measure = argc > 1 && std::string(argv[1]) == "--measure";

    CBackgroundWnd window;
    // Exits with status 1 before anything is shown when the picture fails.
    if (!window.CreateBackground()) {
        std::fprintf(stderr, "kestrel-skin-demo: the background picture does not decode\n");
        return 1;
    }
    const auto icon = FindResource("DATA", skin::kIconImage);
    QPixmap iconPixmap;
    // An icon that does not decode leaves the window with no icon.
    if (iconPixmap.loadFromData(icon.data(), static_cast<uint>(icon.size()), "PNG")) {
        window.setWindowIcon(QIcon(iconPixmap));
    }
    Button(&window, skin::kRetryButton, skin::kRetryImage, "Thử lại", false);
    Button(&window, skin::kPlayButton, skin::kPlayImage, "Đăng nhập", false);
    Button(&window, skin::kOptionsButton, skin::kOptionsImage, "Tùy chọn", true);
    Button(&window, skin::kStopExitButton, skin::kStopImage, "Dừng lại", true);
    Button(&window, skin::kReportButton, skin::kReportImage, "Báo lỗi", true);
    // The font is set before AttachDialog, which takes the font of the widget it is given.
    window.setFont(LauncherDialogFont());
    // The window both holds the labels and paints their texts, so it is passed as both.
    const StatusArea area = CreateStatusArea(&window, &window);
    window.AttachDialog(&window);

    QtSessionView view(area);
    view.SetLine(StatusLine::First, "Đang kiểm tra tập tin [data\\tarn2\\world.pak]...");
    view.SetLine(StatusLine::Second, "Dung lượng tải hiện tại 1.50 MB / 4.00 MB");
    view.SetRange(ProgressBar::Current, 100);
    view.SetPosition(ProgressBar::Current, 37);
    view.SetRange(ProgressBar::Overall, 20);
    view.SetPosition(ProgressBar::Overall, 12);
    view.SetHomePageChecked(true);
    window.show();

    if (measure) {
        // The 200 ms wait gives the shown window time to paint before memory is read and the event
        // loop ends.
        QTimer::singleShot(200, &app, [] {
            std::printf("resident: %ld KiB\n", ResidentKiB());
            QApplication::quit();
        });
    }
    return app.exec();
}
