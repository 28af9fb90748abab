// The notification-area icon of the downloader, behind an interface so that tests can see what
// it was asked to show.
#pragma once

#include <QIcon>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

struct TrayBalloon {
    std::string title;
    std::string text;
    int timeoutMs = 0;
};

class IQuillonTray {
public:
    virtual ~IQuillonTray() = default;
    // Whether the desktop has a notification area at all.
    virtual bool Available() const = 0;
    // Adds the icon with its tip and shows the balloon with the information sign; true when the
    // icon is there.
    virtual bool Add(const std::string& tip, const TrayBalloon& balloon) = 0;
    // Removes the icon; true when it is gone.
    virtual bool Remove() = 0;

    // The user's left click on the icon.
    std::function<void()> onClicked;
};

// The desktop's notification area.
class QtTray : public IQuillonTray {
public:
    explicit QtTray(const QIcon& icon);
    ~QtTray() override;
    bool Available() const override;
    bool Add(const std::string& tip, const TrayBalloon& balloon) override;
    bool Remove() override;

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
