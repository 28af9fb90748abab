// The Options dialog: how the game client displays (3D, dynamic light, full screen or window) and
// where it keeps screenshots, the settings of kestrel/options. Nothing is written until the player
// accepts; Escape and the window's close do not close it.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "kestrel/options/client_settings.h"
#include "kestrel/ui/window_drag.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QRadioButton;

class COptionDlg : public QDialog {
    Q_OBJECT

public:
    explicit COptionDlg(QWidget* parent = nullptr);

    QRadioButton* RenderButton() const { return m_render; }
    QCheckBox* DynamicLightBox() const { return m_dynamicLight; }
    QRadioButton* FullScreenButton() const { return m_fullScreen; }
    QRadioButton* WindowButton() const { return m_window; }
    QLineEdit* FolderEdit() const { return m_folder; }
    QAbstractButton* ChooseButton() const { return m_choose; }
    QAbstractButton* AcceptButton() const { return m_accept; }
    QAbstractButton* DefaultsButton() const { return m_defaults; }

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void OnAccept();
    void OnDefaults();
    void OnChooseFolder();
    void Show(const ClientSettings& settings);
    ClientSettings Shown() const;

    QRadioButton* m_render;
    QCheckBox* m_dynamicLight;
    QRadioButton* m_fullScreen;
    QRadioButton* m_window;
    QLineEdit* m_folder;
    QAbstractButton* m_choose;
    QAbstractButton* m_accept;
    QAbstractButton* m_defaults;
    bool m_closing = false;
    WindowDrag m_drag;
};

// Asks the player for a folder with the desktop's folder dialog, starting in `start` (the current
// folder when empty). Empty when cancelled.
QString ChooseFolder(QWidget* owner, const QString& title, const QString& start);
void SetFolderChooserForTesting(
    std::function<QString(QWidget*, const QString&, const QString&)> chooser);
