/*
 * Wraps a QSystemTrayIcon: Add sets the tip and shows the icon and its balloon, Remove hides it,
 * and each reports the icon's visibility afterwards; a left click on the icon calls onClicked when
 * one is set.
 */
#include "quillon/ui/tray.h"

QtTray::QtTray(const QIcon& icon) : m_icon(std::make_unique<QSystemTrayIcon>(icon)) {
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // A left click; a right click or a double click is no restore.
                         if (reason == QSystemTrayIcon::Trigger && onClicked) {
                             onClicked();
                         }
                     });
}

// The icon hides when the tray object ends, so it does not stay behind the program.
QtTray::~QtTray() { m_icon->hide(); }

bool QtTray::Available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool QtTray::Add(const std::string& tip, const TrayBalloon& balloon) {
    if (!Available()) {
        return false;
    }
    m_icon->setToolTip(QString::fromStdString(tip));
    m_icon->show();
    m_icon->showMessage(QString::fromStdString(balloon.title), QString::fromStdString(balloon.text),
                        QSystemTrayIcon::Information, balloon.timeoutMs);
    return m_icon->isVisible();
}

bool QtTray::Remove() {
    m_icon->hide();
    return !m_icon->isVisible();
}
