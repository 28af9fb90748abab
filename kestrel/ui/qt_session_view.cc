/*
 * Carries the session's view calls from its worker thread to the thread of this object via
 * RunOnThreadOf. Each change is captured by value in a lambda, and bar changes edit the control's
 * model and then repaint it. Only PostSessionFinished is queued without waiting, emitting
 * SessionFinished on the window's thread.
 */
#include "kestrel/ui/qt_session_view.h"

#include "ui/blocking_call.h"

QtSessionView::QtSessionView(const StatusArea& area, QObject* parent)
    : QObject(parent), m_area(area) {}

template <typename F>
void QtSessionView::Apply(F&& change) {
    RunOnThreadOf(this, std::forward<F>(change));
}

template <typename F>
void QtSessionView::ChangeBar(ProgressBar bar, F&& change) {
    // The change function is moved into the lambda, so it outlives this call until the window's
    // thread has run it.
    Apply([this, bar, change = std::forward<F>(change)] {
        CProgressCtrl* ctrl = Get(bar);
        change(ctrl->Model());
        ctrl->update();
    });
}

void QtSessionView::SetLine(StatusLine line, const std::string& text) {
    // The text is converted to a QString, reading it as UTF-8, on the calling thread before it is
    // handed over.
    Apply([this, line, value = QString::fromStdString(text)] {
        (line == StatusLine::First ? m_area.line1 : m_area.line2)->setText(value);
    });
}

void QtSessionView::SetRange(ProgressBar bar, unsigned maximum) {
    ChangeBar(bar, [maximum](ProgressModel& m) { m.SetRange(maximum); });
}

void QtSessionView::SetPosition(ProgressBar bar, unsigned position) {
    ChangeBar(bar, [position](ProgressModel& m) { m.SetPosition(position); });
}

void QtSessionView::SetStep(ProgressBar bar, unsigned step) {
    ChangeBar(bar, [step](ProgressModel& m) { m.SetStep(step); });
}

void QtSessionView::StepIt(ProgressBar bar) {
    ChangeBar(bar, [](ProgressModel& m) { m.StepIt(); });
}

void QtSessionView::SetHomePageChecked(bool checked) {
    Apply([this, checked] { m_area.homePage->SetChecked(checked); });
}

void QtSessionView::PostSessionFinished(int code) {
    QMetaObject::invokeMethod(
        this, [this, code] { Q_EMIT SessionFinished(code); }, Qt::QueuedConnection);
}
