// A progress bar's numbers as the launcher's bars keep them, shared by every front end: limits
// from 0 to a 16-bit maximum, a position held inside them, and a step that starts over from the
// beginning once it passes the end.
#pragma once

class ProgressModel {
public:
    // The maximum is taken modulo 65536; a position beyond the new maximum comes back to it.
    void SetRange(unsigned maximum);
    void SetPosition(unsigned position);
    void SetStep(unsigned step) { m_step = step; }
    void StepIt();

    unsigned Maximum() const { return m_maximum; }
    unsigned Position() const { return m_position; }
    unsigned Step() const { return m_step; }
    // How much of a bar `length` units long is filled, and the whole percent done.
    unsigned Filled(unsigned length) const;
    unsigned Percent() const { return Filled(100); }

private:
    // A new bar's limits and step.
    unsigned m_maximum = 100;
    unsigned m_position = 0;
    unsigned m_step = 10;
};
