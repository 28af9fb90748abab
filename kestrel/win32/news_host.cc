/*
 * Hosts a WebBrowser control in the news view's window through two hand-written COM objects:
 * CImpIDispatch, which the page reaches as its external object, and CCustomControlSite, the client
 * site. The site's nested parts (in-place site, frame, document host UI handler and browser event
 * sink) forward IUnknown to m_site, so every interface the browser asks any part for comes from
 * one table and one reference count. The in-place site places the browser over the whole client
 * area, the UI handler removes the context menu, border and scroll bars, and the event sink
 * cancels new windows and navigation errors. Neither object deletes itself when its count reaches
 * zero; its owner ends it.
 */
#include "kestrel/win32/news_host.h"

#include <exdispid.h>

#include <algorithm>

namespace {

// The name whose first three characters a page's property must begin with.
constexpr const wchar_t* kExternalName = L"xxyyzz";
// The number of leading characters of a requested name compared with kExternalName.
constexpr int kComparedCharacters = 3;

// Hands out `object` as the interface asked for, counted.
HRESULT Give(IUnknown* object, void** out) {
    // The reference is counted before it is handed out, so the caller owns one reference and
    // releases it.
    object->AddRef();
    *out = object;
    return S_OK;
}

}  // namespace

// Answers only IUnknown and IDispatch, both with this object itself.
HRESULT STDMETHODCALLTYPE CImpIDispatch::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
        return Give(this, object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CImpIDispatch::AddRef() { return ++m_refs; }

ULONG STDMETHODCALLTYPE CImpIDispatch::Release() {
    // The view that owns the object ends it; the page only stops using it.
    return m_refs > 0 ? --m_refs : 0;
}

// Without type information, callers must look members up by name through GetIDsOfNames.
HRESULT STDMETHODCALLTYPE CImpIDispatch::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CImpIDispatch::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

// Each name whose first three characters match kExternalName's gets kWibble: a five-character name
// with matching first three is known, while a two-character name compares two characters against
// three and is unknown.
HRESULT STDMETHODCALLTYPE CImpIDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count,
                                                       LCID locale, DISPID* ids) {
    if (count > 0 && (names == nullptr || ids == nullptr)) {
        return E_POINTER;
    }
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
        // A null name is treated as empty, with length 0, so it compares nothing against three
        // characters and is never known.
        const int length = names[i] != nullptr ? lstrlenW(names[i]) : 0;
        // A locale of 0 falls back to the user's default; NORM_IGNOREWIDTH lets full-width and
        // half-width forms of the same characters count as equal.
        const bool known =
            CompareStringW(locale != 0 ? locale : LOCALE_USER_DEFAULT, NORM_IGNOREWIDTH,
                           kExternalName, kComparedCharacters, names[i] != nullptr ? names[i] : L"",
                           std::min(length, kComparedCharacters)) == CSTR_EQUAL;
        ids[i] = known ? kWibble : DISPID_UNKNOWN;
        if (!known) {
            result = DISP_E_UNKNOWNNAME;  // the other names are still answered
        }
    }
    return result;
}

// Only a property read of kWibble with a result slot writes anything: a newly allocated BSTR that
// the caller owns and frees. Every other id, flag or null result leaves the result untouched and
// still returns S_OK.
HRESULT STDMETHODCALLTYPE CImpIDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*,
                                                VARIANT* result, EXCEPINFO*, UINT*) {
    if (id == kWibble && (flags & DISPATCH_PROPERTYGET) != 0 && result != nullptr) {
        // VariantInit clears the slot before its type and value are set.
        VariantInit(result);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(L"Wibble");
    }
    return S_OK;
}

// window is the one the browser draws into; external may be null, which GetExternal turns into
// E_NOTIMPL.
CCustomControlSite::CCustomControlSite(HWND window, CImpIDispatch* external)
    : m_window(window), m_external(external) {}

// IOleWindow is answered by the in-place site part, and IDispatch by the event part, so a caller
// asking for plain IDispatch receives the browser event sink.
HRESULT STDMETHODCALLTYPE CCustomControlSite::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // The static_cast selects the IOleClientSite base of the site for the returned pointer.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
        return Give(static_cast<IOleClientSite*>(this), object);
    }
    if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceSite)) {
        return Give(&m_inPlaceSite, object);
    }
    if (IsEqualIID(riid, IID_IOleInPlaceFrame) || IsEqualIID(riid, IID_IOleInPlaceUIWindow)) {
        return Give(&m_frame, object);
    }
    if (IsEqualIID(riid, IID_IDocHostUIHandler)) {
        return Give(&m_handler, object);
    }
    if (IsEqualIID(riid, DIID_DWebBrowserEvents2) || IsEqualIID(riid, IID_IDispatch)) {
        return Give(&m_events, object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Counts only; reaching zero deletes nothing, as with CImpIDispatch.
ULONG STDMETHODCALLTYPE CCustomControlSite::AddRef() { return ++m_refs; }

ULONG STDMETHODCALLTYPE CCustomControlSite::Release() { return m_refs > 0 ? --m_refs : 0; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::SaveObject() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    if (moniker != nullptr) {
        *moniker = nullptr;
    }
    return E_NOTIMPL;
}

// There is no container to offer, so the out-pointer is cleared and E_NOINTERFACE returned.
HRESULT STDMETHODCALLTYPE CCustomControlSite::GetContainer(IOleContainer** container) {
    if (container != nullptr) {
        *container = nullptr;
    }
    return E_NOINTERFACE;
}

// Nothing needs doing to show the object; the browser already draws into m_window.
HRESULT STDMETHODCALLTYPE CCustomControlSite::ShowObject() { return S_OK; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::OnShowWindow(WINBOOL) { return S_OK; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// Every part answers IUnknown as the site itself.
#define KESTREL_FORWARD_IUNKNOWN(Part)                                                     \
    HRESULT STDMETHODCALLTYPE CCustomControlSite::Part::QueryInterface(REFIID riid,        \
                                                                       void** object) {    \
        return m_site.QueryInterface(riid, object);                                        \
    }                                                                                      \
    ULONG STDMETHODCALLTYPE CCustomControlSite::Part::AddRef() { return m_site.AddRef(); } \
    ULONG STDMETHODCALLTYPE CCustomControlSite::Part::Release() { return m_site.Release(); }

// Each of the four parts gets the forwarding QueryInterface, AddRef and Release.
KESTREL_FORWARD_IUNKNOWN(XInPlaceSite)
KESTREL_FORWARD_IUNKNOWN(XInPlaceFrame)
KESTREL_FORWARD_IUNKNOWN(XDocHostUIHandler)
KESTREL_FORWARD_IUNKNOWN(XBrowserEvents)
#undef KESTREL_FORWARD_IUNKNOWN

// The in-place site: the browser draws into the view's window, over all of it.

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::GetWindow(HWND* window) {
    // The in-place window is the view's own window.
    if (window == nullptr) {
        return E_POINTER;
    }
    *window = m_site.m_window;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::ContextSensitiveHelp(WINBOOL) {
    return E_NOTIMPL;
}

// Activation is always allowed and needs no work from the site.
HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::CanInPlaceActivate() { return S_OK; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::OnInPlaceActivate() { return S_OK; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::OnUIActivate() { return S_OK; }

// With a 300 by 200 client area, place and clip are both {0, 0, 300, 200}. The frame is handed out
// counted, there is no separate document window, and the frame window is the top-level ancestor;
// with no window, both rectangles are empty and the frame window is null.
HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::GetWindowContext(
    IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, RECT* place, RECT* clip,
    OLEINPLACEFRAMEINFO* frameInfo) {
    if (frame == nullptr || document == nullptr || place == nullptr || clip == nullptr ||
        frameInfo == nullptr) {
        return E_POINTER;
    }
    // Give always succeeds, so its result needs no check.
    Give(&m_site.m_frame, reinterpret_cast<void**>(frame));
    *document = nullptr;
    RECT client{};
    if (m_site.m_window != nullptr) {
        GetClientRect(m_site.m_window, &client);
    }
    *place = client;
    *clip = client;
    frameInfo->fMDIApp = FALSE;
    frameInfo->hwndFrame =
        m_site.m_window != nullptr ? GetAncestor(m_site.m_window, GA_ROOT) : nullptr;
    frameInfo->haccel = nullptr;
    frameInfo->cAccelEntries = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::Scroll(SIZE) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::OnUIDeactivate(WINBOOL) { return S_OK; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::OnInPlaceDeactivate() { return S_OK; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::DiscardUndoState() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::DeactivateAndUndo() {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceSite::OnPosRectChange(LPCRECT) {
    return S_OK;  // the view gives the browser its whole client area
}

// The frame: the browser has no menus, tool bars or status bar of its own here.

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::GetWindow(HWND* window) {
    // The frame's window is the top-level window holding the view, not the view itself.
    if (window == nullptr) {
        return E_POINTER;
    }
    *window = m_site.m_window != nullptr ? GetAncestor(m_site.m_window, GA_ROOT) : nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::ContextSensitiveHelp(WINBOOL) {
    return E_NOTIMPL;
}

// INPLACE_E_NOTOOLSPACE tells the browser no border space exists for tool bars.
HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::GetBorder(LPRECT) {
    return INPLACE_E_NOTOOLSPACE;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::RequestBorderSpace(LPCBORDERWIDTHS) {
    return INPLACE_E_NOTOOLSPACE;
}

// Border, active object, menu, status text and modeless requests are accepted and ignored.
HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::SetBorderSpace(LPCBORDERWIDTHS) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
CCustomControlSite::XInPlaceFrame::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::InsertMenus(HMENU,
                                                                         LPOLEMENUGROUPWIDTHS) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::SetMenu(HMENU, HOLEMENU, HWND) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::RemoveMenus(HMENU) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::SetStatusText(LPCOLESTR) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::EnableModeless(WINBOOL) {
    return S_OK;
}

// S_FALSE means the key message was not translated here and goes on as usual.
HRESULT STDMETHODCALLTYPE CCustomControlSite::XInPlaceFrame::TranslateAccelerator(LPMSG, WORD) {
    return S_FALSE;
}

// The document host's user interface: the page shows as a part of the skin.

HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::ShowContextMenu(DWORD, POINT*,
                                                                                 IUnknown*,
                                                                                 IDispatch*) {
    // Returning S_OK means the host handled the right-click, so the browser shows no context menu.
    return S_OK;  // handled: no menu
}

// Asks for a page with no 3D border and no scroll bars, and the default double-click behaviour.
HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::GetHostInfo(DOCHOSTUIINFO* info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::ShowUI(
    DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*, IOleInPlaceUIWindow*) {
    return S_OK;  // the host owns the user interface
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::HideUI() { return S_OK; }

HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::UpdateUI() { return S_OK; }

// These notifications and border changes are not implemented; the browser proceeds on its own.
HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::EnableModeless(WINBOOL) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::OnDocWindowActivate(WINBOOL) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::OnFrameWindowActivate(WINBOOL) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::ResizeBorder(LPCRECT,
                                                                              IOleInPlaceUIWindow*,
                                                                              WINBOOL) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::TranslateAccelerator(LPMSG,
                                                                                      const GUID*,
                                                                                      DWORD) {
    return S_FALSE;  // the browser handles its keys itself
}

// No registry key is offered, so the browser keeps its own option settings.
HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::GetOptionKeyPath(LPOLESTR* key,
                                                                                  DWORD) {
    if (key != nullptr) {
        *key = nullptr;
    }
    return E_NOTIMPL;
}

// No replacement is given, so the browser keeps its own drop target.
HRESULT STDMETHODCALLTYPE
CCustomControlSite::XDocHostUIHandler::GetDropTarget(IDropTarget*, IDropTarget** replacement) {
    if (replacement != nullptr) {
        *replacement = nullptr;
    }
    return E_NOTIMPL;
}

// The page's external object is m_external, handed out with a counted reference; without one the
// page gets null and E_NOTIMPL.
HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::GetExternal(IDispatch** external) {
    if (external == nullptr) {
        return E_POINTER;
    }
    if (m_site.m_external == nullptr) {
        *external = nullptr;
        return E_NOTIMPL;
    }
    return Give(m_site.m_external, reinterpret_cast<void**>(external));
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XDocHostUIHandler::TranslateUrl(DWORD, LPWSTR,
                                                                              LPWSTR* out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return E_NOTIMPL;  // addresses are used as they are
}

// The browser's own data object is kept unchanged.
HRESULT STDMETHODCALLTYPE
CCustomControlSite::XDocHostUIHandler::FilterDataObject(IDataObject*, IDataObject** replacement) {
    if (replacement != nullptr) {
        *replacement = nullptr;
    }
    return E_NOTIMPL;
}

// The browser's events.

HRESULT STDMETHODCALLTYPE CCustomControlSite::XBrowserEvents::GetTypeInfoCount(UINT* count) {
    // Zero means the sink offers no type information.
    if (count != nullptr) {
        *count = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XBrowserEvents::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCustomControlSite::XBrowserEvents::GetIDsOfNames(REFIID, LPOLESTR*, UINT,
                                                                            LCID, DISPID*) {
    return E_NOTIMPL;
}

// Events arrive here by DISPID; only the three named ones change anything.
HRESULT STDMETHODCALLTYPE CCustomControlSite::XBrowserEvents::Invoke(DISPID id, REFIID, LCID, WORD,
                                                                     DISPPARAMS* params, VARIANT*,
                                                                     EXCEPINFO*, UINT*) {
    if (id != DISPID_NEWWINDOW2 && id != DISPID_NEWWINDOW3 && id != DISPID_NAVIGATEERROR) {
        return S_OK;
    }
    // Each of these events has one argument by reference of type VARIANT_BOOL: Cancel.
    for (UINT i = 0; params != nullptr && i < params->cArgs; ++i) {
        // Every by-reference boolean argument is set to true, so a page's new window is never
        // opened and a failed navigation is cancelled rather than handled by the browser.
        VARIANT& argument = params->rgvarg[i];
        if (argument.vt == (VT_BYREF | VT_BOOL) && argument.pboolVal != nullptr) {
            *argument.pboolVal = VARIANT_TRUE;
        }
    }
    return S_OK;
}
