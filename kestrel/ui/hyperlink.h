// A text that behaves as a web link: blue until its target was opened, purple afterwards, red and
// underlined while the mouse is over it, a hand cursor and a tooltip naming the target, and a
// click opening the target with the desktop's handler. Without a target it is plain text.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

class CHyperLink : public QLabel {
    Q_OBJECT

public:
    explicit CHyperLink(const QString& text, QWidget* parent = nullptr);

    // Sets the address the link opens; an empty one makes it plain text. A link without text
    // shows its address.
    void SetLinkTarget(const QString& target);
    const QString& LinkTarget() const { return m_target; }
    bool IsLink() const { return !m_target.isEmpty(); }

    // Sizes the link to its text as the underlined font draws it, keeping the edge its alignment
    // names (left, right or centre; top or vertical centre).
    void FitToText();

    bool IsOver() const { return m_over; }
    bool IsVisited() const { return m_visited; }
    // The colour the text is drawn in now (the dialog's text colour when it is plain text).
    QColor TextColour() const;

    static constexpr QColor kLinkColour{0, 0, 238};
    static constexpr QColor kVisitedColour{85, 26, 139};
    static constexpr QColor kHoverColour{255, 0, 0};

Q_SIGNALS:
    // The link was clicked; `opened` tells whether the desktop took the address.
    void Clicked(bool opened);

protected:
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetOver(bool over);
    void ApplyLook();

    QString m_target;
    QFont m_normalFont;
    QFont m_underlineFont;
    bool m_over = false;
    bool m_visited = false;
};
