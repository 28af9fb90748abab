#include "quillon/core/program.h"

#include <utility>

CQuillonProgram::CQuillonProgram(IQuillonView& view, std::FILE* log, QuillonRetry retry,
                                 QuillonServices services)
    : m_view(view), m_log(log), m_retry(retry), m_controller(*this, std::move(services)) {}

void CQuillonProgram::Start(const std::string& commandLine) {
    // The launcher's background start ("hide") leaves no trace on its output.
    m_lines = std::make_unique<QuillonTextLines>(IsHideCommandLine(commandLine) ? nullptr : m_log);
    m_controller.OnInitDialog(commandLine);
}

void CQuillonProgram::OnWorkerDone(int result) {
    if (m_ended) {
        return;
    }
    m_inWorkerDone = true;
    m_controller.OnWorkerDone(result);
    m_inWorkerDone = false;
    if (!m_ended && (m_endAfterRun || m_retry == QuillonRetry::kNotOffered)) {
        Quit();  // the run failed or was stopped, and nobody will retry it
    }
}

void CQuillonProgram::StopFromOutside() {
    if (m_ended) {
        return;
    }
    if (m_controller.running()) {
        m_endAfterRun = true;
    }
    m_controller.OnStopOrExit();  // ends at once when nothing runs
}

void CQuillonProgram::ShowStatus(const std::string& text) {
    if (m_lines) {
        m_lines->Status(text);
    }
    m_view.ShowStatus(text);
}

void CQuillonProgram::ShowTotal(const std::string& text) {
    if (m_lines) {
        m_lines->Total(text);
    }
    m_view.ShowTotal(text);
}

void CQuillonProgram::ShowFigures(const QuillonFigures& figures) {
    if (m_lines) {
        m_lines->Figures(figures);
    }
    m_view.ShowFigures(figures);
}

void CQuillonProgram::ShowPercent(int percent) { m_view.ShowPercent(percent); }
void CQuillonProgram::ShowButtons(const QuillonButtons& buttons) { m_view.ShowButtons(buttons); }
void CQuillonProgram::ShowRateLimit(const std::string& text) { m_view.ShowRateLimit(text); }
void CQuillonProgram::ShowWindow(bool shown) { m_view.ShowWindow(shown); }
void CQuillonProgram::PostWorkerDone(int result) { m_view.PostWorkerDone(result); }

void CQuillonProgram::Quit() {
    if (m_ended) {
        return;
    }
    // The end of a run quits by itself only for a package that is complete or gone from the
    // server; every other end is the user's, a stop's or a failed run's.
    m_exitStatus = m_inWorkerDone ? kQuillonExitComplete : kQuillonExitOther;
    m_ended = true;
    m_view.Quit();
}
