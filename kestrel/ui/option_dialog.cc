/*
 * Lays out the Options dialog at a fixed size in dialog units of the dialog font, fills it from
 * ReadClientSettings, and writes the shown values back only on Accept. Escape does nothing and a
 * close is ignored until OnAccept sets `m_closing`. The Defaults button runs the shown values
 * through WithDisplayDefaults without writing anything. Presses in the free area drag the window
 * through WindowDrag. The folder dialog can be replaced through a function-level static chooser,
 * and an empty chooser means the desktop's dialog.
 */
#include "kestrel/ui/option_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QWindow>

#include "kestrel/texts.h"
#include "kestrel/ui/background_wnd.h"
#include "kestrel/ui/controls.h"
#include "kestrel/ui/skin_ids.h"
#include "ui/dialog_units.h"

namespace {

// The same colour as the progress bars' background in status_area.h.
const QColor kFaceColour(253, 233, 205);

// A function-local static is built on first use and starts empty, so ChooseFolder uses QFileDialog
// until a chooser is set.
std::function<QString(QWidget*, const QString&, const QString&)>& FolderChooser() {
    static std::function<QString(QWidget*, const QString&, const QString&)> chooser;
    return chooser;
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

QString ChooseFolder(QWidget* owner, const QString& title, const QString& start) {
    const QString from = start.isEmpty() ? QDir::currentPath() : start;
    if (FolderChooser()) {
        return FolderChooser()(owner, title, from);
    }
    return QFileDialog::getExistingDirectory(owner, title, from, QFileDialog::ShowDirsOnly);
}

// Passing an empty function restores the desktop dialog, because ChooseFolder tests the stored
// function for emptiness.
void SetFolderChooserForTesting(
    std::function<QString(QWidget*, const QString&, const QString&)> chooser) {
    FolderChooser() = std::move(chooser);
}

COptionDlg::COptionDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowSystemMenuHint) {
    setFont(DialogFont());
    setWindowTitle(QString());
    const DialogUnits du(font());
    // Dialog units scale with the font's metrics, so the pixel size follows the font set just
    // above; the font must therefore be set first.
    setFixedSize(du.Size(212, 124));
    // The dialog and every control, the edit box included, lie on the skin's paper colour.
    QPalette colours = palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        colours.setColor(role, kFaceColour);
    }
    setPalette(colours);
    setAutoFillBackground(true);

    auto* display = new QGroupBox(Text(kestrel_texts::kOptionsDisplayGroup), this);
    display->setGeometry(du.Rect(7, 5, 198, 50));
    m_render = new QRadioButton(Text(kestrel_texts::kOptions3D), this);
    m_render->setGeometry(du.Rect(16, 18, 70, 10));
    m_dynamicLight = new QCheckBox(Text(kestrel_texts::kOptionsDynamicLight), this);
    m_dynamicLight->setGeometry(du.Rect(100, 18, 98, 10));
    m_fullScreen = new QRadioButton(Text(kestrel_texts::kOptionsFullScreen), this);
    m_fullScreen->setGeometry(du.Rect(16, 36, 80, 10));
    m_window = new QRadioButton(Text(kestrel_texts::kOptionsWindow), this);
    m_window->setGeometry(du.Rect(100, 36, 80, 10));
    // 3D is a group of its own; full screen and window exclude each other.
    auto* renderGroup = new QButtonGroup(this);
    renderGroup->addButton(m_render);
    auto* modeGroup = new QButtonGroup(this);
    modeGroup->addButton(m_fullScreen);
    modeGroup->addButton(m_window);

    auto* folder = new QGroupBox(Text(kestrel_texts::kOptionsFolderGroup), this);
    folder->setGeometry(du.Rect(7, 60, 198, 34));
    m_folder = new QLineEdit(this);
    m_folder->setGeometry(du.Rect(16, 74, 152, 12));
    // QRect::right() is left + width − 1, hence the +1. For example, a place spanning pixels
    // 344–393 with a 40-pixel picture gives x = 394 − 40 = 354, and a place with its vertical
    // centre at 160 and a 24-pixel-high picture gives y = 148.
    const auto button = [this](int image, const char* tip, QRect place) {
        auto* created = new CImageButton(this);
        created->SetImage(image);
        created->SetToolTipText(Text(tip));
        // The picture decides the size; the place keeps its right edge and its middle.
        created->move(place.right() + 1 - created->width(),
                      place.center().y() - created->height() / 2);
        return created;
    };
    m_choose = button(skin::kChooseFolderImage, kestrel_texts::kOptionsChooseTip,
                      du.Rect(172, 73, 25, 14));
    m_accept =
        button(skin::kAcceptImage, kestrel_texts::kOptionsAcceptTip, du.Rect(97, 101, 52, 15));
    m_defaults =
        button(skin::kDefaultsImage, kestrel_texts::kOptionsDefaultsTip, du.Rect(153, 101, 52, 15));

    connect(m_accept, &QAbstractButton::clicked, this, [this] { OnAccept(); });
    connect(m_defaults, &QAbstractButton::clicked, this, [this] { OnDefaults(); });
    connect(m_choose, &QAbstractButton::clicked, this, [this] { OnChooseFolder(); });

    // Shown() carries only dynamic light, window mode and folder, so 3D is not read from or
    // written to the settings, and it is simply checked here.
    m_render->setChecked(true);
    Show(ReadClientSettings());
}

void COptionDlg::Show(const ClientSettings& settings) {
    (settings.windowed ? m_window : m_fullScreen)->setChecked(true);
    m_dynamicLight->setChecked(settings.dynamicLight);
    m_folder->setText(QString::fromStdString(settings.capPath));
}

ClientSettings COptionDlg::Shown() const {
    // The brace order must match ClientSettings' member order: dynamic light, windowed, folder.
    // The text goes out as UTF-8.
    return {m_dynamicLight->isChecked(), m_window->isChecked(), m_folder->text().toStdString()};
}

void COptionDlg::OnAccept() {
    // A settings file that cannot be written is not reported: the game keeps its old options.
    (void)WriteClientSettings(Shown());
    // `m_closing` is set before done() so closeEvent lets any close through from here on. Result 0
    // equals QDialog::Rejected, so exec() returns the same code as a rejection would.
    m_closing = true;
    done(0);
}

void COptionDlg::OnDefaults() {
    m_render->setChecked(true);
    m_dynamicLight->setEnabled(true);
    // The folder text passes through WithDisplayDefaults too, so whatever that function keeps of
    // it is shown again.
    Show(WithDisplayDefaults(Shown()));
}

void COptionDlg::OnChooseFolder() {
    const QString chosen = ChooseFolder(this, Text(kestrel_texts::kFolderTitle), QString());
    // A cancelled dialog returns an empty string, which leaves the edit unchanged.
    if (!chosen.isEmpty()) {
        m_folder->setText(QDir::toNativeSeparators(chosen));
    }
}

void COptionDlg::reject() {
    // Escape does not close the dialog: only accepting does.
}

void COptionDlg::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

// Only a press that WindowDrag does not take, such as a right click, reaches QDialog.
void COptionDlg::mousePressEvent(QMouseEvent* event) {
    if (!m_drag.Press(*this, *event)) {
        QDialog::mousePressEvent(event);
    }
}

void COptionDlg::mouseMoveEvent(QMouseEvent* event) {
    if (!m_drag.Move(*this, *event)) {
        QDialog::mouseMoveEvent(event);
    }
}

// The release is always forwarded, even after a drag.
void COptionDlg::mouseReleaseEvent(QMouseEvent* event) {
    m_drag.Release(*event);
    QDialog::mouseReleaseEvent(event);
}
