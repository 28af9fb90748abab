// The session's view on the skinned window. The session calls it on its worker thread; each
// call is carried out on the window's thread before it returns, as a sent window message is.
#pragma once

#include <QObject>

#include "kestrel/ui/status_area.h"
#include "kestrel/updater/session_view.h"

class QtSessionView : public QObject, public ISessionView {
    Q_OBJECT
public:
    explicit QtSessionView(const StatusArea& area, QObject* parent = nullptr);

    void SetLine(StatusLine line, const std::string& text) override;
    void SetRange(ProgressBar bar, unsigned maximum) override;
    void SetPosition(ProgressBar bar, unsigned position) override;
    void SetStep(ProgressBar bar, unsigned step) override;
    void StepIt(ProgressBar bar) override;
    void SetHomePageChecked(bool checked) override;

    // The worker's last action: posts the result to the window's thread without waiting, where
    // it arrives as SessionFinished after every earlier call.
    void PostSessionFinished(int code);

Q_SIGNALS:
    void SessionFinished(int code);

private:
    template <typename F>
    void Apply(F&& change);
    CProgressCtrl* Get(ProgressBar bar) const {
        return bar == ProgressBar::Overall ? m_area.overall : m_area.current;
    }
    // Changes a bar's numbers and repaints it at once.
    template <typename F>
    void ChangeBar(ProgressBar bar, F&& change);

    StatusArea m_area;
};
