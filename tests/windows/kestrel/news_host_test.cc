// The news page's host, asked directly as the browser asks it (no page renders without an HTML
// engine): the flags and answers of its document-host handler, the window.external object's name
// table and property, and the events it cancels.
#include "kestrel/win32/news_host.h"

#include <gtest/gtest.h>

#include <exdispid.h>

#include <array>

namespace {

// IDispatchEx, which the external object does not offer.
constexpr IID kIDispatchEx = {
    0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};

// Wraps QueryInterface so a refused interface comes back as nullptr instead of an HRESULT. On
// success the caller holds the reference that QueryInterface added and must Release it, which each
// test does before it checks reference counts.
template <typename T>
T* Ask(IUnknown* object, REFIID riid) {
    void* found = nullptr;
    return SUCCEEDED(object->QueryInterface(riid, &found)) ? static_cast<T*>(found) : nullptr;
}

// Each test gets a fresh external object and a site that hands it out. The site is declared after
// the external object, so it is destroyed first and never outlives the object it points to.
class NewsHostTest : public testing::Test {
protected:
    CImpIDispatch external;
    // A null window is enough for the handler and event tests. The in-place test builds its own
    // site around a real window.
    CCustomControlSite site{nullptr, &external};
};

TEST_F(NewsHostTest, HandlerMakesThePageAPartOfTheSkin) {
    IDocHostUIHandler* handler = Ask<IDocHostUIHandler>(&site, IID_IDocHostUIHandler);
    ASSERT_NE(handler, nullptr);
    DOCHOSTUIINFO info{};
    info.cbSize = sizeof(info);
    // The high bits are set beforehand so that the later expectation of 12 shows GetHostInfo
    // replaces dwFlags rather than adding bits to it.
    info.dwFlags = 0xFFFF0000;
    // A nonzero value here likewise shows that the field is written, to 0, rather than left as it
    // was.
    info.dwDoubleClick = 7;
    EXPECT_EQ(handler->GetHostInfo(&info), S_OK);
    EXPECT_EQ(info.dwFlags, 12u);  // no 3D border, no scroll bars
    EXPECT_EQ(info.dwDoubleClick, 0u);
    POINT at{10, 10};
    MSG msg{};
    LPOLESTR key = nullptr;
    IDropTarget* drop = nullptr;
    LPWSTR translated = nullptr;
    IDataObject* data = nullptr;
    // TranslateUrl takes a writable wide string, hence an array rather than a pointer to a
    // literal.
    wchar_t url[] = L"http://news.example.test/";
    struct Case {
        const char* call;
        HRESULT result, expected;
    };
    // Each call runs while the array is built, in this order, and the loop below only compares.
    // Under the handler's contract, S_OK from ShowContextMenu means the host has dealt with it, so
    // the browser shows no menu of its own. S_FALSE from TranslateAccelerator lets the key go on
    // to the browser.
    const std::array cases{
        Case{"ShowContextMenu", handler->ShowContextMenu(0, &at, nullptr, nullptr), S_OK},
        Case{"ShowUI", handler->ShowUI(0, nullptr, nullptr, nullptr, nullptr), S_OK},
        Case{"HideUI", handler->HideUI(), S_OK},
        Case{"UpdateUI", handler->UpdateUI(), S_OK},
        Case{"EnableModeless", handler->EnableModeless(TRUE), E_NOTIMPL},
        Case{"OnDocWindowActivate", handler->OnDocWindowActivate(TRUE), E_NOTIMPL},
        Case{"OnFrameWindowActivate", handler->OnFrameWindowActivate(TRUE), E_NOTIMPL},
        Case{"ResizeBorder", handler->ResizeBorder(nullptr, nullptr, TRUE), E_NOTIMPL},
        Case{"TranslateAccelerator", handler->TranslateAccelerator(&msg, nullptr, 0), S_FALSE},
        Case{"GetOptionKeyPath", handler->GetOptionKeyPath(&key, 0), E_NOTIMPL},
        Case{"GetDropTarget", handler->GetDropTarget(nullptr, &drop), E_NOTIMPL},
        Case{"TranslateUrl", handler->TranslateUrl(0, url, &translated), E_NOTIMPL},
        Case{"FilterDataObject", handler->FilterDataObject(nullptr, &data), E_NOTIMPL},
    };
    // Streaming the call's name makes a failing expectation say which method answered wrongly.
    for (const auto& [call, result, expected] : cases) {
        EXPECT_EQ(result, expected) << call;
    }
    // Both out-parameters are still null after their calls returned E_NOTIMPL, so neither call
    // wrote into them.
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(translated, nullptr);

    // GetExternal hands out the fixture's external object and adds one reference, taking its count
    // from none to one. The Release below returns that reference. After the handler's own Release,
    // the site's count is back to zero.
    IDispatch* given = nullptr;
    EXPECT_EQ(handler->GetExternal(&given), S_OK);
    EXPECT_EQ(given, &external);
    EXPECT_EQ(external.References(), 1u);
    given->Release();
    handler->Release();
    EXPECT_EQ(site.References(), 0u);
}

TEST_F(NewsHostTest, ExternalObjectKnowsNamesBeginningAsXxyyzzDoes) {
    struct Case {
        const wchar_t* name;
        DISPID id;
    };
    // The first three characters count, full-width ones as their plain forms, case not.
    const std::array cases{Case{L"xxyyzz", CImpIDispatch::kWibble},
                           Case{L"xxyABC", CImpIDispatch::kWibble},
                           Case{L"xxy", CImpIDispatch::kWibble},
                           Case{L"\xFF58\xFF58\xFF59zz", CImpIDispatch::kWibble},
                           Case{L"XXYYZZ", DISPID_UNKNOWN},
                           Case{L"xx", DISPID_UNKNOWN},
                           Case{L"foo", DISPID_UNKNOWN},
                           Case{L"", DISPID_UNKNOWN}};
    // Each name is asked alone. The expected HRESULT is derived from the expected id:
    // DISPID_UNKNOWN in the slot always goes with DISP_E_UNKNOWNNAME, and any known id goes with
    // S_OK.
    for (const auto& [name, id] : cases) {
        // GetIDsOfNames takes non-const strings, so the literal's const is cast away to fit the
        // signature.
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        // got starts at 0, not DISPID_UNKNOWN, so an unknown name passes only if the call writes
        // DISPID_UNKNOWN itself.
        DISPID got = 0;
        const HRESULT result =
            external.GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &got);
        EXPECT_EQ(got, id) << testing::PrintToString(std::wstring(name));
        EXPECT_EQ(result, id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK);
    }
    // An unknown name among others fails the call, and the others are still answered.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"xxyyzz"), const_cast<LPOLESTR>(L"foo"),
                        const_cast<LPOLESTR>(L"xxy1")};
    // The slots are zeroed so that each one afterwards shows what the call wrote into it.
    DISPID ids[3] = {};
    EXPECT_EQ(external.GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids),
              DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], CImpIDispatch::kWibble);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    // "xxy1" is matched on its first three letters just as "xxyABC" was, even though it comes
    // after the failing "foo".
    EXPECT_EQ(ids[2], CImpIDispatch::kWibble);
}

TEST_F(NewsHostTest, ExternalPropertyReadsWibbleAndNothingElseAnswers) {
    DISPPARAMS none{};
    // VariantInit leaves the result as VT_EMPTY. This makes the later VT_EMPTY checks show that
    // Invoke did not touch it.
    VARIANT result;
    VariantInit(&result);
    // A property get of kWibble with no arguments fills in a BSTR, which VariantClear frees
    // afterwards.
    EXPECT_EQ(external.Invoke(CImpIDispatch::kWibble, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                              &result, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(result.bstrVal), L"Wibble");
    VariantClear(&result);

    struct Case {
        DISPID id;
        WORD flags;
    };
    // The cases are a method call and a put on kWibble, an unknown id 42, and DISPID_UNKNOWN with
    // flags 3, that is method and get together. Each still returns S_OK, but leaves the result
    // empty.
    constexpr std::array others{Case{CImpIDispatch::kWibble, DISPATCH_METHOD},
                                Case{CImpIDispatch::kWibble, DISPATCH_PROPERTYPUT},
                                Case{42, DISPATCH_PROPERTYGET}, Case{DISPID_UNKNOWN, 3}};
    for (const auto& [id, flags] : others) {
        VariantInit(&result);
        EXPECT_EQ(external.Invoke(id, IID_NULL, 0, flags, &none, &result, nullptr, nullptr), S_OK);
        EXPECT_EQ(result.vt, VT_EMPTY) << id << " " << flags;
    }
    // A get with no result VARIANT to fill is accepted, and still returns S_OK.
    EXPECT_EQ(external.Invoke(CImpIDispatch::kWibble, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                              nullptr, nullptr, nullptr),
              S_OK);
}

TEST_F(NewsHostTest, ExternalObjectIsADispatchOnlyAndOutlivesItsReferences) {
    // found starts non-null so the next check shows that a refused query sets it to null.
    void* found = reinterpret_cast<void*>(1);
    EXPECT_EQ(external.QueryInterface(kIDispatchEx, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
    // Each successful query adds one reference, which is why the IDispatch and IUnknown queries
    // together bring the count to two.
    EXPECT_EQ(external.QueryInterface(IID_IDispatch, &found), S_OK);
    EXPECT_EQ(found, static_cast<IDispatch*>(&external));
    EXPECT_EQ(external.QueryInterface(IID_IUnknown, &found), S_OK);
    EXPECT_EQ(external.References(), 2u);
    EXPECT_EQ(external.Release(), 1u);
    EXPECT_EQ(external.Release(), 0u);
    EXPECT_EQ(external.Release(), 0u);  // a page that lets go once too often harms nothing
    // Even at a count of zero the object still answers calls, since it lives as a member of the
    // fixture.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"xxyyzz")};
    DISPID id = 0;
    EXPECT_EQ(external.GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
}

TEST_F(NewsHostTest, NewWindowsAndErrorPagesAreCancelled) {
    // The site answers the browser's event dispinterface IID with an IDispatch that receives
    // DWebBrowserEvents2 calls by DISPID.
    IDispatch* events = Ask<IDispatch>(&site, DIID_DWebBrowserEvents2);
    ASSERT_NE(events, nullptr);
    struct Case {
        DISPID id;
        int arguments;
        int cancelAt;  // the argument that is Cancel (they come last to first)
        bool cancelled;
    };
    constexpr std::array cases{
        Case{DISPID_NEWWINDOW2, 2, 0, true}, Case{DISPID_NEWWINDOW3, 5, 3, true},
        Case{DISPID_NAVIGATEERROR, 5, 0, true}, Case{DISPID_BEFORENAVIGATE2, 7, 0, false},
        Case{DISPID_DOCUMENTCOMPLETE, 2, 0, false}};
    for (const auto& [id, arguments, cancelAt, cancelled] : cases) {
        // Seven slots fit the longest argument list, BeforeNavigate2's. The braces zero every
        // slot, so unused ones are empty too.
        std::array<VARIANT, 7> values{};
        VARIANT_BOOL cancel = VARIANT_FALSE;
        for (int i = 0; i < arguments; ++i) {
            VariantInit(&values[i]);
        }
        // Only the Cancel slot carries a pointer, and the handler writes VARIANT_TRUE through it
        // to cancel. As a worked case, NewWindow3 has five arguments with Cancel second in
        // declared order, so reversed it sits at index 5 - 1 - 1 = 3.
        values[cancelAt].vt = VT_BYREF | VT_BOOL;
        values[cancelAt].pboolVal = &cancel;
        // The arguments are positional only, with no named arguments.
        DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(arguments), 0};
        EXPECT_EQ(
            events->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
        // BeforeNavigate2 and DocumentComplete also return S_OK, but leave cancel at
        // VARIANT_FALSE, so navigation and loading go on.
        EXPECT_EQ(cancel == VARIANT_TRUE, cancelled) << id;
    }
    events->Release();
}

TEST_F(NewsHostTest, SiteGivesTheBrowserTheViewsWindowAndAllOfIt) {
    // A real window gives GetWindow and GetWindowContext something to report. As a borderless
    // popup its client area equals its 385 by 485 size, which becomes the expected rectangle
    // below.
    const HWND view = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 10, 10, 385, 485, nullptr,
                                      nullptr, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    CCustomControlSite placed(view, &external);
    IOleInPlaceSite* inPlace = Ask<IOleInPlaceSite>(&placed, IID_IOleInPlaceSite);
    ASSERT_NE(inPlace, nullptr);
    HWND window = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&window), S_OK);
    EXPECT_EQ(window, view);
    EXPECT_EQ(inPlace->CanInPlaceActivate(), S_OK);
    IOleInPlaceFrame* frame = nullptr;
    // document starts non-null so the later check shows the site clears it, offering no separate
    // document window.
    IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
    RECT place{};
    RECT clip{};
    OLEINPLACEFRAMEINFO info{};
    info.cb = sizeof(info);
    // Both the position and the clip rectangles come back as the view's whole client area, and the
    // frame window reported is the view itself.
    EXPECT_EQ(inPlace->GetWindowContext(&frame, &document, &place, &clip, &info), S_OK);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(document, nullptr);
    const RECT all{0, 0, 385, 485};
    EXPECT_TRUE(EqualRect(&place, &all));
    EXPECT_TRUE(EqualRect(&clip, &all));
    EXPECT_EQ(info.hwndFrame, view);
    // The frame declines accelerators with S_FALSE, here even for a null message.
    EXPECT_EQ(frame->TranslateAccelerator(nullptr, 0), S_FALSE);
    // The client site's other parts are one object: each finds the others.
    IOleClientSite* client = Ask<IOleClientSite>(frame, IID_IOleClientSite);
    EXPECT_EQ(client, static_cast<IOleClientSite*>(&placed));
    client->Release();
    frame->Release();
    inPlace->Release();
    // Every interface taken from this site has been released, so its count is back to zero before
    // the window goes.
    EXPECT_EQ(placed.References(), 0u);
    DestroyWindow(view);
}

}  // namespace
