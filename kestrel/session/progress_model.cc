#include "kestrel/session/progress_model.h"

#include <algorithm>
#include <cstdint>

void ProgressModel::SetRange(unsigned maximum) {
    m_maximum = maximum % 65536;
    m_position = std::min(m_position, m_maximum);
}

void ProgressModel::SetPosition(unsigned position) { m_position = std::min(position, m_maximum); }

void ProgressModel::StepIt() {
    const std::uint64_t next = std::uint64_t{m_position} + m_step;
    if (next <= m_maximum) {
        m_position = static_cast<unsigned>(next);
    } else if (m_maximum == 0) {
        m_position = 0;
    } else {
        // Past the end the bar starts again from its beginning, as many times as the step
        // passed the maximum.
        m_position = static_cast<unsigned>((next - 1) % m_maximum + 1);
    }
}

unsigned ProgressModel::Filled(unsigned length) const {
    if (m_maximum == 0) {
        return 0;
    }
    return static_cast<unsigned>(std::uint64_t{m_position} * length / m_maximum);
}
