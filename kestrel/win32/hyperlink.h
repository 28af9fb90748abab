// A static text that behaves as a web link: blue until its target was opened, purple afterwards,
// red and underlined while the mouse is over it, a hand cursor and a tooltip naming the target,
// and a click opening the target in the player's browser (OpenUrl). Without a target it is plain
// text.
#pragma once

#include <string>

#include "ui/win32/window.h"

class CHyperLink : public win32ui::Window {
public:
    CHyperLink() = default;
    ~CHyperLink() override;

    // Makes the link as control `id` of `parent` at `place` (shrunk to its text by
    // SetLinkTarget), in the parent's font.
    bool Create(HWND parent, int id, const std::wstring& text, const RECT& place);
    // Takes over a static of a dialog.
    bool Subclass(HWND control);

    // Sets the address the link opens; an empty one makes it plain text. A link without text
    // shows its address.
    void SetLinkTarget(const std::string& target);
    const std::string& LinkTarget() const { return m_target; }
    bool IsLink() const { return !m_target.empty(); }
    // Sizes the link to its text as the underlined font draws it, keeping the edge its style
    // names (left, right or centre; top or vertical centre).
    void FitToText();

    bool IsOver() const { return m_over; }
    bool IsVisited() const { return m_visited; }
    // The colour the text is drawn in now (the dialog's text colour when it is plain text).
    COLORREF TextColour() const;
    HWND ToolTip() const { return m_toolTip; }
    // The brush behind the text (the system's face colour unless set); the caller keeps it.
    void SetBackground(HBRUSH brush) { m_background = brush; }

    static constexpr COLORREF kLinkColour = RGB(0, 0, 238);
    static constexpr COLORREF kVisitedColour = RGB(85, 26, 139);
    static constexpr COLORREF kHoverColour = RGB(255, 0, 0);

    bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Prepare();
    void SetOver(bool over);
    void Open();

    std::string m_target;
    HFONT m_normalFont = nullptr;
    HFONT m_underlineFont = nullptr;
    HWND m_toolTip = nullptr;
    HBRUSH m_background = nullptr;
    bool m_over = false;
    bool m_visited = false;
};
