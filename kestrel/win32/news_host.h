// What the news page's browser (the system's WebBrowser control) finds around it. The site
// answers the browser's questions so that the page looks like a part of the skin: no border, no
// scroll bars, no context menu, no user interface of the browser's own, no new windows and no
// error page; and it hands the page its `window.external` object, which answers one name only.
//
// The objects live as long as their owner (the news view); their reference counts are kept for
// the browser's sake, but a count of zero deletes nothing.
#pragma once

#include <exdisp.h>
#include <mshtmhst.h>
#include <ocidl.h>

#include "ui/win32/win32.h"

// The page's window.external: a property whose name begins with the first three characters of
// "xxyyzz" (full-width letters counting as their plain forms) reads as "Wibble"; any other name
// is unknown.
class CImpIDispatch : public IDispatch {
public:
    static constexpr DISPID kWibble = 12345;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override;

    ULONG References() const { return m_refs; }

private:
    ULONG m_refs = 0;
};

// The browser's client site: IOleClientSite, with the in-place site, the frame, the document
// host's user-interface handler and the receiver of the browser's events as parts of its own.
class CCustomControlSite : public IOleClientSite {
public:
    // `window` holds the browser; `external` is the page's window.external.
    CCustomControlSite(HWND window, CImpIDispatch* external);
    CCustomControlSite(const CCustomControlSite&) = delete;
    CCustomControlSite& operator=(const CCustomControlSite&) = delete;

    // IUnknown for every part: the parts' own QueryInterface, AddRef and Release come here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override;
    HRESULT STDMETHODCALLTYPE ShowObject() override;
    HRESULT STDMETHODCALLTYPE OnShowWindow(WINBOOL show) override;
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override;

    // The part that receives the browser's events (DWebBrowserEvents2), for Advise.
    IDispatch* Events() { return &m_events; }
    ULONG References() const { return m_refs; }

private:
    class XInPlaceSite : public IOleInPlaceSite {
    public:
        explicit XInPlaceSite(CCustomControlSite& site) : m_site(site) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
        HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL enter) override;
        HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override;
        HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
        HRESULT STDMETHODCALLTYPE OnUIActivate() override;
        HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame,
                                                   IOleInPlaceUIWindow** document, RECT* place,
                                                   RECT* clip,
                                                   OLEINPLACEFRAMEINFO* frameInfo) override;
        HRESULT STDMETHODCALLTYPE Scroll(SIZE extent) override;
        HRESULT STDMETHODCALLTYPE OnUIDeactivate(WINBOOL undoable) override;
        HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
        HRESULT STDMETHODCALLTYPE DiscardUndoState() override;
        HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override;
        HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT place) override;

    private:
        CCustomControlSite& m_site;
    };

    class XInPlaceFrame : public IOleInPlaceFrame {
    public:
        explicit XInPlaceFrame(CCustomControlSite& site) : m_site(site) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
        HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL enter) override;
        HRESULT STDMETHODCALLTYPE GetBorder(LPRECT border) override;
        HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS widths) override;
        HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) override;
        HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object,
                                                  LPCOLESTR name) override;
        HRESULT STDMETHODCALLTYPE InsertMenus(HMENU shared, LPOLEMENUGROUPWIDTHS widths) override;
        HRESULT STDMETHODCALLTYPE SetMenu(HMENU shared, HOLEMENU descriptor,
                                          HWND activeObject) override;
        HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU shared) override;
        HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR text) override;
        HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL enable) override;
        HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, WORD id) override;

    private:
        CCustomControlSite& m_site;
    };

    class XDocHostUIHandler : public IDocHostUIHandler {
    public:
        explicit XDocHostUIHandler(CCustomControlSite& site) : m_site(site) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD id, POINT* at, IUnknown* target,
                                                  IDispatch* object) override;
        HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override;
        HRESULT STDMETHODCALLTYPE ShowUI(DWORD id, IOleInPlaceActiveObject* object,
                                         IOleCommandTarget* target, IOleInPlaceFrame* frame,
                                         IOleInPlaceUIWindow* document) override;
        HRESULT STDMETHODCALLTYPE HideUI() override;
        HRESULT STDMETHODCALLTYPE UpdateUI() override;
        HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL enable) override;
        HRESULT STDMETHODCALLTYPE OnDocWindowActivate(WINBOOL activate) override;
        HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(WINBOOL activate) override;
        HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window,
                                               WINBOOL frameWindow) override;
        HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID* group,
                                                       DWORD command) override;
        HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD reserved) override;
        HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget* target,
                                                IDropTarget** replacement) override;
        HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override;
        HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD translate, LPWSTR in, LPWSTR* out) override;
        HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject* object,
                                                   IDataObject** replacement) override;

    private:
        CCustomControlSite& m_site;
    };

    // DWebBrowserEvents2: a new window, and the error page of a page that cannot load, are
    // cancelled; every other event is let be.
    class XBrowserEvents : public IDispatch {
    public:
        explicit XBrowserEvents(CCustomControlSite& site) : m_site(site) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
        HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
        HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                LCID locale, DISPID* ids) override;
        HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags,
                                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                         UINT* argumentError) override;

    private:
        CCustomControlSite& m_site;
    };

    HWND m_window;
    CImpIDispatch* m_external;
    ULONG m_refs = 0;
    XInPlaceSite m_inPlaceSite{*this};
    XInPlaceFrame m_frame{*this};
    XDocHostUIHandler m_handler{*this};
    XBrowserEvents m_events{*this};
};
