// Top-level window search on X11. The X library is loaded when a display is named, so the
// programs run on machines without it (a console session simply finds no window).
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "common/platform/window.h"

namespace platform {

namespace {

// The few X11 entry points used here, declared from their documented signatures.
using Display = void;
using Window = unsigned long;
// Filled by XGetClassHint; both strings belong to the X library and are released through free.
struct ClassHint {
    char* resName;
    char* resClass;
};
using OpenDisplayFn = Display* (*)(const char*);
using CloseDisplayFn = int (*)(Display*);
using DefaultRootWindowFn = Window (*)(Display*);
using QueryTreeFn = int (*)(Display*, Window, Window*, Window*, Window**, unsigned*);
using FetchNameFn = int (*)(Display*, Window, char**);
using GetClassHintFn = int (*)(Display*, Window, ClassHint*);
using FreeFn = int (*)(void*);

// Holds the opened X library and the entry points taken from it. The destructor closes the
// library, so the pointers are used only while this object lives.
struct X11 {
    void* library = nullptr;
    OpenDisplayFn openDisplay = nullptr;
    CloseDisplayFn closeDisplay = nullptr;
    DefaultRootWindowFn defaultRootWindow = nullptr;
    QueryTreeFn queryTree = nullptr;
    FetchNameFn fetchName = nullptr;
    GetClassHintFn getClassHint = nullptr;
    FreeFn free = nullptr;

    // RTLD_NOW resolves every symbol at load time, so a broken library fails here rather than at a
    // later call. Returns true only when all seven entry points were found.
    bool Load() {
        library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            return false;
        }
        openDisplay = reinterpret_cast<OpenDisplayFn>(dlsym(library, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<CloseDisplayFn>(dlsym(library, "XCloseDisplay"));
        defaultRootWindow =
            reinterpret_cast<DefaultRootWindowFn>(dlsym(library, "XDefaultRootWindow"));
        queryTree = reinterpret_cast<QueryTreeFn>(dlsym(library, "XQueryTree"));
        fetchName = reinterpret_cast<FetchNameFn>(dlsym(library, "XFetchName"));
        getClassHint = reinterpret_cast<GetClassHintFn>(dlsym(library, "XGetClassHint"));
        free = reinterpret_cast<FreeFn>(dlsym(library, "XFree"));
        return openDisplay && closeDisplay && defaultRootWindow && queryTree && fetchName &&
               getClassHint && free;
    }
    ~X11() {
        if (library != nullptr) {
            dlclose(library);
        }
    }
};

// A window matches when its class hint's class equals windowClass and its fetched name equals
// title. The name is read only after the class has matched.
bool Matches(X11& x, Display* display, Window window, const std::string& windowClass,
             const std::string& title) {
    bool match = false;
    ClassHint hint{nullptr, nullptr};
    // A zero status means the window has no class hint, so it cannot match.
    if (x.getClassHint(display, window, &hint) != 0) {
        match = hint.resClass != nullptr && windowClass == hint.resClass;
        if (hint.resName != nullptr) {
            x.free(hint.resName);
        }
        if (hint.resClass != nullptr) {
            x.free(hint.resClass);
        }
    }
    if (!match) {
        return false;
    }
    char* name = nullptr;
    // A window without a name cannot match.
    if (x.fetchName(display, window, &name) == 0 || name == nullptr) {
        return false;
    }
    match = title == name;
    x.free(name);
    return match;
}

// Top-level windows are the root's children; under a window manager the program's own window
// sits one level lower, inside its frame.
bool Search(X11& x, Display* display, Window parent, int depth, const std::string& windowClass,
            const std::string& title) {
    Window root = 0;
    Window parentOut = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A failed query counts as no match anywhere below this parent.
    if (x.queryTree(display, parent, &root, &parentOut, &children, &count) == 0) {
        return false;
    }
    bool found = false;
    // Each child is tested itself before its own children, and the loop stops at the first match.
    // With depth 1 from the root, the search reaches the root's children and their children.
    for (unsigned i = 0; i < count && !found; ++i) {
        found = Matches(x, display, children[i], windowClass, title) ||
                (depth > 0 && Search(x, display, children[i], depth - 1, windowClass, title));
    }
    // The children array belongs to the X library and is released with free.
    if (children != nullptr) {
        x.free(children);
    }
    return found;
}

}  // namespace

bool FindTopLevelWindow(const std::string& windowClass, const std::string& title) {
    const char* name = std::getenv("DISPLAY");
    // With no DISPLAY set, no X server is named and the library is never loaded.
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    X11 x;
    if (!x.Load()) {
        return false;
    }
    Display* display = x.openDisplay(name);
    if (display == nullptr) {
        return false;
    }
    const bool found = Search(x, display, x.defaultRootWindow(display), 1, windowClass, title);
    x.closeDisplay(display);
    return found;
}

bool DesktopAvailable() {
    // Any one of these variables set to non-empty text counts as a desktop; no connection is
    // tried.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace platform
