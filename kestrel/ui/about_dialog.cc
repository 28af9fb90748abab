/*
 * Builds the About box in dialog units of its own font, so the whole layout scales with that font:
 * a fixed 212 by 87 unit size, the icon, a group frame, four text lines, and two hyperlinks
 * separated by a dash. Only the first link has a fixed place. The dash and the second link are
 * moved from it, so longer link texts push them right. The close button is the default button and
 * accepts the dialog.
 */
#include "kestrel/ui/about_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "kestrel/texts.h"
#include "kestrel/ui/hyperlink.h"
#include "ui/dialog_units.h"

CAboutDlg::CAboutDlg(const QIcon& icon, const QString& portalUrl, const QString& homeUrl,
                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setFont(DialogFont());
    setWindowTitle(QString());
    setWindowIcon(icon);
    const DialogUnits du(font());
    setFixedSize(du.Size(212, 87));

    auto* picture = new QLabel(this);
    picture->setGeometry(du.Rect(10, 12, 21, 20));
    // The icon is rendered at the label's own pixel size, so it fills the 21 by 20 unit box.
    picture->setPixmap(icon.pixmap(picture->size()));

    auto* group = new QGroupBox(this);
    group->setGeometry(du.Rect(38, 4, 167, 58));

    const auto place = [&](const QString& text, QRect rect) {
        auto* label = new QLabel(text, this);
        label->setGeometry(rect);
        return label;
    };
    place(QString::fromUtf8(kestrel_texts::kAboutVersion), du.Rect(46, 12, 152, 8));
    place(QString::fromUtf8(kestrel_texts::kAboutBuildPrefix) + QStringLiteral(KESTREL_VERSION),
          du.Rect(46, 22, 152, 8));
    place(QString::fromUtf8(kestrel_texts::kAboutNotice), du.Rect(46, 32, 152, 8));
    place(QString::fromUtf8(kestrel_texts::kAboutWebSite), du.Rect(46, 46, 34, 8));

    m_portal = new CHyperLink(QString::fromUtf8(kestrel_texts::kAboutPortalText), this);
    m_portal->setGeometry(du.Rect(82, 46, 50, 8));
    m_portal->SetLinkTarget(portalUrl);
    auto* dash = place(QStringLiteral("-"), du.Rect(0, 46, 6, 8));
    // Only the dash's y and size come from its rectangle; its x is set here to 3 units right of
    // the portal link.
    dash->move(m_portal->geometry().right() + du.X(3), dash->y());
    m_home = new CHyperLink(QString::fromUtf8(kestrel_texts::kAboutHomeText), this);
    m_home->setGeometry(du.Rect(0, 46, 50, 8));
    // The home link starts 6 units after the dash's left edge, which matches the dash's width.
    m_home->move(dash->x() + du.X(6), m_home->y());
    m_home->SetLinkTarget(homeUrl);

    auto* close = new QPushButton(QString::fromUtf8(kestrel_texts::kAboutClose), this);
    close->setGeometry(du.Rect(155, 67, 50, 14));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}
