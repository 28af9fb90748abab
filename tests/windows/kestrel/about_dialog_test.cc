// The About box and its links: texts and places, links that open their targets through the
// opener and turn purple only when that worked, the hover look, and the ".htm" command line of
// the fallback opener.
#include "kestrel/win32/about_dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "kestrel/texts.h"
#include "kestrel/win32/url_opener.h"
#include "tests/windows/window_support.h"
#include "ui/win32/tooltip.h"

namespace {

using namespace testing_support;

constexpr const char* kPortal = "http://portal.example.test/";
constexpr const char* kHome = "http://home.example.test/";

// Each test gets a dialog whose links open through a recorder instead of the system. openSucceeds
// chooses what the recorder reports.
class AboutTest : public testing::Test {
protected:
    void SetUp() override {
        // openSucceeds is read at each call, so a test can change it between clicks. Every attempt
        // is recorded, failed ones too.
        SetUrlOpenerForTesting([this](const std::string& url) {
            opened.push_back(url);
            return openSucceeds;
        });
        ASSERT_TRUE(about.Create(nullptr));
    }
    // The empty opener replaces this lambda, which captures this fixture, before the fixture is
    // destroyed.
    void TearDown() override { SetUrlOpenerForTesting({}); }

    // Sends the parent the same WM_COMMAND/STN_CLICKED notification a static control sends when it
    // is clicked, with the control's id and handle.
    void Click(const CHyperLink& link) {
        SendMessageW(GetParent(link.hwnd()), WM_COMMAND,
                     MAKEWPARAM(GetDlgCtrlID(link.hwnd()), STN_CLICKED),
                     reinterpret_cast<LPARAM>(link.hwnd()));
    }
    // The colour the dialog has the link's text drawn in.
    COLORREF DrawnColour(const CHyperLink& link) {
        // A memory DC is only a target for the dialog's WM_CTLCOLORSTATIC handler. It sets the
        // text colour on that DC, and GetTextColor then reads it back.
        const HDC dc = CreateCompatibleDC(nullptr);
        SendMessageW(GetParent(link.hwnd()), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(link.hwnd()));
        const COLORREF colour = GetTextColor(dc);
        DeleteDC(dc);
        return colour;
    }

    std::vector<std::string> opened;
    bool openSucceeds = true;
    CAboutDlg about{kPortal, kHome};
};

TEST_F(AboutTest, ShowsItsTextsAndBothLinksInARow) {
    std::set<std::wstring> texts;
    // Only direct children of the dialog are visited.
    for (HWND child = GetWindow(about.hwnd(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        texts.insert(win32ui::WindowText(child));
    }
    for (const char* text : {kestrel_texts::kAboutVersion, kestrel_texts::kAboutNotice,
                             kestrel_texts::kAboutWebSite, kestrel_texts::kAboutPortalText,
                             kestrel_texts::kAboutHomeText, kestrel_texts::kAboutClose, "-"}) {
        // A set holds each text at most once, so this checks presence: count is 0 or 1. "-" is the
        // dash between the two links.
        EXPECT_EQ(texts.count(win32ui::Wide(text)), 1u) << text;
    }
    EXPECT_EQ(texts.count(win32ui::Wide(std::string(kestrel_texts::kAboutBuildPrefix) +
                                        KESTREL_VERSION_TEXT)),
              1u);
    EXPECT_EQ(win32ui::WindowText(about.hwnd()), L"");
    EXPECT_EQ(about.PortalLink().LinkTarget(), kPortal);
    EXPECT_EQ(about.HomeLink().LinkTarget(), kHome);
    EXPECT_EQ(win32ui::ToolTipText(about.HomeLink().ToolTip(), about.HomeLink().hwnd()),
              win32ui::Wide(kHome));
    // portal - home, each link as wide as its text
    const RECT portal = win32ui::ChildRect(about.PortalLink().hwnd(), about.hwnd());
    // The dash is taken as the window right after the portal link in sibling order.
    const RECT dash =
        win32ui::ChildRect(GetNextWindow(about.PortalLink().hwnd(), GW_HWNDNEXT), about.hwnd());
    const RECT home = win32ui::ChildRect(about.HomeLink().hwnd(), about.hwnd());
    EXPECT_LT(portal.right, dash.left);
    EXPECT_LT(dash.left, home.left);
    EXPECT_EQ(portal.top, home.top);
    const HDC dc = GetDC(about.PortalLink().hwnd());
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(about.PortalLink().hwnd(), WM_GETFONT, 0, 0)),
               sizeof(font), &font);
    // The width is measured with the link's own font plus underline, the look a link has under the
    // mouse. The link must be exactly that wide.
    font.lfUnderline = TRUE;
    const HFONT underline = CreateFontIndirectW(&font);
    const HGDIOBJ previous = SelectObject(dc, underline);
    SIZE text{};
    GetTextExtentPoint32W(dc, L"Cổng game", 9, &text);
    // The previous font is put back before the underlined one is deleted, because a font still
    // selected into a DC must not be deleted.
    SelectObject(dc, previous);
    DeleteObject(underline);
    ReleaseDC(about.PortalLink().hwnd(), dc);
    EXPECT_EQ(portal.right - portal.left, text.cx);
}

TEST_F(AboutTest, LinkTurnsPurpleOnlyWhenItsTargetWasOpened) {
    EXPECT_EQ(DrawnColour(about.PortalLink()), CHyperLink::kLinkColour);
    // A failed open is still recorded, but it must leave the link unvisited and blue.
    openSucceeds = false;
    Click(about.PortalLink());
    EXPECT_EQ(opened, std::vector<std::string>{kPortal});
    EXPECT_FALSE(about.PortalLink().IsVisited());
    EXPECT_EQ(DrawnColour(about.PortalLink()), CHyperLink::kLinkColour);
    openSucceeds = true;
    Click(about.HomeLink());
    Click(about.PortalLink());
    EXPECT_EQ(opened, (std::vector<std::string>{kPortal, kHome, kPortal}));
    EXPECT_TRUE(about.PortalLink().IsVisited());
    EXPECT_EQ(DrawnColour(about.PortalLink()), CHyperLink::kVisitedColour);
}

TEST_F(AboutTest, MouseOverALinkUnderlinesAndRedsItUntilTheMouseLeaves) {
    const CHyperLink& link = about.HomeLink();
    const auto underlined = [&] {
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(link.hwnd(), WM_GETFONT, 0, 0)),
                   sizeof(font), &font);
        return font.lfUnderline != 0;
    };
    RECT place{};
    GetWindowRect(link.hwnd(), &place);
    // The real cursor is placed on the link because the link checks where the mouse is on a timer.
    // WM_MOUSEMOVE then starts the hover at once.
    SetCursorPos(place.left + 2, place.top + 2);
    SendMessageW(link.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    EXPECT_TRUE(link.IsOver());
    EXPECT_TRUE(underlined());
    EXPECT_EQ(DrawnColour(link), CHyperLink::kHoverColour);
    // The link looks for the mouse every 100 ms; it is still there.
    PumpFor(std::chrono::milliseconds(250));
    EXPECT_TRUE(link.IsOver());
    // Messages must be pumped for the link's periodic check to see that the cursor is gone.
    SetCursorPos(place.right + 200, place.bottom + 200);
    EXPECT_TRUE(PumpUntil([&] { return !link.IsOver(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(underlined());
    EXPECT_EQ(DrawnColour(link), CHyperLink::kLinkColour);
}

TEST_F(AboutTest, PageThatIsNotSetIsPlainText) {
    // An empty page address turns the portal entry into plain text.
    CAboutDlg plain{"", kHome};
    ASSERT_TRUE(plain.Create(nullptr));
    const CHyperLink& portal = plain.PortalLink();
    EXPECT_FALSE(portal.IsLink());
    EXPECT_EQ(win32ui::WindowText(portal.hwnd()), win32ui::Wide(kestrel_texts::kAboutPortalText));
    EXPECT_EQ(DrawnColour(portal), GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(win32ui::ToolTipText(portal.ToolTip(), portal.hwnd()), L"");
    // No hover look and no hand.
    SendMessageW(portal.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    EXPECT_FALSE(portal.IsOver());
    EXPECT_EQ(DrawnColour(portal), GetSysColor(COLOR_WINDOWTEXT));
    SendMessageW(portal.hwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(portal.hwnd()),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_NE(GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));
    Click(portal);
    // Clicking plain text never calls the opener.
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(portal.IsVisited());
    // The page that is set stays a link.
    EXPECT_TRUE(plain.HomeLink().IsLink());
    EXPECT_EQ(DrawnColour(plain.HomeLink()), CHyperLink::kLinkColour);
    Click(plain.HomeLink());
    EXPECT_EQ(opened, std::vector<std::string>{kHome});
}

TEST_F(AboutTest, CloseButtonAndEscapeEndTheBox) {
    // After the Close button ends the box, hwnd() is null, and the same object can be created
    // again.
    SendMessageW(GetDlgItem(about.hwnd(), IDOK), BM_CLICK, 0, 0);
    EXPECT_EQ(about.hwnd(), nullptr);
    ASSERT_TRUE(about.Create(nullptr));
    // IDCANCEL is the command a dialog receives for Escape.
    SendMessageW(about.hwnd(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(about.hwnd(), nullptr);
}

TEST(HtmCommandTest, CutsAtThePlaceholderAndQuotesTheTarget) {
    struct Case {
        const wchar_t* registered;
        const wchar_t* target;
        const wchar_t* line;
    };
    // The target replaces %1 and is quoted once, even where the registration already quoted %1.
    // Anything after %1 is dropped. With no %1, the quoted target is appended. A target containing
    // a quote gives an empty line.
    constexpr std::array cases{
        Case{LR"("C:\Program Files\Browser\browser.exe" -nohome "%1")", L"http://a.test/x",
             LR"("C:\Program Files\Browser\browser.exe" -nohome "http://a.test/x")"},
        Case{LR"(C:\browser.exe %1 -extra)", L"http://a.test/",
             LR"(C:\browser.exe "http://a.test/")"},
        Case{LR"(C:\browser.exe)", L"http://a.test/", LR"(C:\browser.exe "http://a.test/")"},
        // A target that would end the quoting early is refused.
        Case{LR"(C:\browser.exe "%1")", LR"(http://a.test/" --evil)", L""},
    };
    for (const auto& [registered, target, line] : cases) {
        EXPECT_EQ(HtmCommandLine(registered, target), line) << registered;
    }
}

}  // namespace
