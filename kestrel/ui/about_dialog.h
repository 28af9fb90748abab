// The About box: the icon, the version, a build line, the publisher's notice and two links, the
// game portal and the publisher's home page. It closes with its button or Escape.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

class CHyperLink;

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    CAboutDlg(const QIcon& icon, const QString& portalUrl, const QString& homeUrl,
              QWidget* parent = nullptr);

    CHyperLink* PortalLink() const { return m_portal; }
    CHyperLink* HomeLink() const { return m_home; }

private:
    CHyperLink* m_portal;
    CHyperLink* m_home;
};
