/*
 * Puts the news page inside the window: the system's WebBrowser control when the HTML engine
 * exists and a URL is given, otherwise the fallback, a caption and a link on plain paper. Create
 * picks the branch. CreateBrowser builds the browser in order: site, OLE object, in-place
 * activation, events, then navigation. Any failure sends Create to CloseBrowser and then
 * CreateFallback. CloseBrowser undoes the browser's steps in reverse and clears each pointer, so
 * the destructor and WM_DESTROY can both call it. OnMessage paints the paper, colours the caption
 * and keeps the browser sized to the client area.
 */
#include "kestrel/win32/news_view.h"

#include "kestrel/texts.h"
#include "ui/win32/dialog_units.h"

namespace {

constexpr const wchar_t* kClassName = L"KestrelNewsView";
// The fallback's texts keep this much room from the area's edges, as the other front end does.
constexpr int kMargin = 8;
// Child control ids of the fallback's link and caption inside this view.
constexpr int kLinkId = 1;
constexpr int kCaptionId = 2;

// The engine behind the WebBrowser control (its HTML document), which a system may lack.
constexpr CLSID kHtmlDocument = {
    0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};

// Releases a COM pointer and nulls it, so a second call does nothing.
template <typename T>
void ReleaseAndClear(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

}  // namespace

CNewsView::CNewsView() = default;

CNewsView::~CNewsView() {
    // CloseBrowser runs before Destroy. Once WM_DESTROY has run it too, all its pointers are
    // already null.
    CloseBrowser();
    Destroy();
    if (m_font != nullptr) {
        DeleteObject(m_font);
    }
    if (m_paper != nullptr) {
        DeleteObject(m_paper);
    }
}

// Creates one instance of the HTML document object and releases it at once. Only the success of
// the creation matters.
bool CNewsView::HtmlEngineAvailable() {
    IUnknown* document = nullptr;
    if (FAILED(CoCreateInstance(kHtmlDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&document)))) {
        return false;
    }
    document->Release();
    return true;
}

// Returns false only when the view's own window cannot be made. A browser that fails still leaves
// a working fallback and returns true.
bool CNewsView::Create(HWND parent, int id, const RECT& place, const std::string& url) {
    RegisterWindowClass(kClassName, 0, nullptr);
    if (!Window::Create(kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, place.left,
                        place.top, place.right - place.left, place.bottom - place.top, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)))) {
        return false;
    }
    // With no URL there is only the paper brush: no browser, no caption, no link.
    if (url.empty()) {
        m_paper = CreateSolidBrush(kPaperColour);
        return true;
    }
    // CloseBrowser releases whatever CreateBrowser got before it failed, so the fallback never
    // shares the area with a half-made browser.
    if (!HtmlEngineAvailable() || !CreateBrowser(url)) {
        CloseBrowser();
        CreateFallback(url);
    }
    return true;
}

// The site must be set on the object before DoVerb. In-place activation asks the site for its
// window and frame.
bool CNewsView::CreateBrowser(const std::string& url) {
    m_site = std::make_unique<CCustomControlSite>(hwnd(), &m_external);
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&m_object))) ||
        FAILED(m_object->SetClientSite(m_site.get()))) {
        return false;
    }
    RECT client{};
    GetClientRect(hwnd(), &client);
    if (FAILED(m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, m_site.get(), 0, hwnd(),
                                &client)) ||
        FAILED(m_object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_browser)))) {
        return false;
    }
    // New windows and error pages are refused through the browser's events.
    IConnectionPointContainer* points = nullptr;
    if (SUCCEEDED(m_object->QueryInterface(IID_IConnectionPointContainer,
                                           reinterpret_cast<void**>(&points)))) {
        // If Advise fails, m_events is cleared, so CloseBrowser never calls Unadvise with a cookie
        // that was never given.
        if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &m_events)) &&
            FAILED(m_events->Advise(m_site->Events(), &m_eventsCookie))) {
            ReleaseAndClear(m_events);
        }
        points->Release();
    }
    // No script error or other dialog of the browser's own.
    (void)m_browser->put_Silent(VARIANT_TRUE);
    BSTR address = SysAllocString(win32ui::Wide(url).c_str());
    // One VT_EMPTY variant stands for all four optional Navigate arguments.
    VARIANT empty;
    VariantInit(&empty);
    // Nothing is reported when the page cannot load: the area stays quiet.
    (void)m_browser->Navigate(address, &empty, &empty, &empty, &empty);
    SysFreeString(address);
    return true;
}

// Goes in reverse order of creation: events off, loading stopped, then the object closed without
// saving. The client site is detached before the last release.
void CNewsView::CloseBrowser() {
    if (m_events != nullptr) {
        m_events->Unadvise(m_eventsCookie);
        ReleaseAndClear(m_events);
    }
    if (m_browser != nullptr) {
        m_browser->Stop();
        ReleaseAndClear(m_browser);
    }
    if (m_object != nullptr) {
        m_object->Close(OLECLOSE_NOSAVE);
        m_object->SetClientSite(nullptr);
        ReleaseAndClear(m_object);
    }
}

void CNewsView::CreateFallback(const std::string& url) {
    m_paper = CreateSolidBrush(kPaperColour);
    m_font = win32ui::CreateDialogFont(9);
    RECT client{};
    GetClientRect(hwnd(), &client);
    // With a client area 300 wide, width is 284: the caption runs from x 8 to 292 and is 18 high,
    // and the link lies below it from y 28 to 46.
    const int width = client.right - 2 * kMargin;
    m_caption = CreateWindowExW(
        0, L"STATIC", win32ui::Wide(kestrel_texts::kNewsUnavailable).c_str(),
        WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kMargin, kMargin, width, 18, hwnd(),
        reinterpret_cast<HMENU>(kCaptionId), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(m_caption, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    m_link = std::make_unique<CHyperLink>();
    const RECT place{kMargin, kMargin + 20, kMargin + width, kMargin + 38};
    // The link gets its background and target only if its window was made.
    if (m_link->Create(hwnd(), kLinkId, L"", place)) {
        m_link->SetBackground(m_paper);
        m_link->SetLinkTarget(url);
    }
}

LRESULT CNewsView::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT reflected = 0;
    // When win32ui::ReflectToControl handles the message, its result is returned and nothing below
    // runs.
    if (win32ui::ReflectToControl(message, wParam, lParam, reflected)) {
        return reflected;
    }
    switch (message) {
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(m_font);
        case WM_SETFONT:
            return 0;
        // Returning 1 marks the background as erased even without paper, so nothing default is
        // painted behind the browser.
        case WM_ERASEBKGND:
            if (m_paper != nullptr) {
                RECT client{};
                GetClientRect(hwnd(), &client);
                FillRect(reinterpret_cast<HDC>(wParam), &client, m_paper);
            }
            return 1;
        case WM_CTLCOLORSTATIC:
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(60, 40, 30));
            return reinterpret_cast<LRESULT>(m_paper);
        // Both the position and the clip rectangle are the whole client area, so the browser
        // always fills the view.
        case WM_SIZE:
            if (m_object != nullptr) {
                IOleInPlaceObject* inPlace = nullptr;
                if (SUCCEEDED(m_object->QueryInterface(IID_IOleInPlaceObject,
                                                       reinterpret_cast<void**>(&inPlace)))) {
                    RECT client{};
                    GetClientRect(hwnd(), &client);
                    inPlace->SetObjectRects(&client, &client);
                    inPlace->Release();
                }
            }
            return 0;
        case WM_DESTROY:
            CloseBrowser();
            break;
        default:
            break;
    }
    return Default(message, wParam, lParam);
}
