// A stand-in for the running game: one top-level window on $DISPLAY, kept open until the program
// is ended (by a signal, or when the display goes away).
//
//   game_window [--framed] [CLASS [TITLE [INSTANCE]]]
//
// CLASS and INSTANCE are the two halves of WM_CLASS (default "_Class" and "tarnhold"), TITLE is
// WM_NAME (default "Tarnhold 2 ()"). --framed puts the window inside a plain parent window, as a
// reparenting window manager's frame holds it. Prints "ready" on standard output once the server
// holds the window with its properties.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    bool framed = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--framed") == 0) {
        framed = true;
        first = 2;
    }
    std::string windowClass = argc > first ? argv[first] : "_Class";
    std::string title = argc > first + 1 ? argv[first + 1] : "Tarnhold 2 ()";
    std::string instance = argc > first + 2 ? argv[first + 2] : "tarnhold";

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "game_window: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    Window parent = RootWindow(display, screen);
    if (framed) {
        parent =
            XCreateSimpleWindow(display, parent, 0, 0, 340, 260, 0, 0, WhitePixel(display, screen));
        XMapWindow(display, parent);
    }
    const Window window =
        XCreateSimpleWindow(display, parent, 10, 10, 320, 240, 0, 0, BlackPixel(display, screen));
    XClassHint hint;
    hint.res_name = instance.data();
    hint.res_class = windowClass.data();
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, title.c_str());
    XMapWindow(display, window);
    XSync(display, False);

    std::printf("ready\n");
    std::fflush(stdout);

    // No events are selected: this only blocks until the connection breaks (the server ended);
    // a signal ends the program, and the server then destroys its windows.
    XEvent event;
    for (;;) {
        XNextEvent(display, &event);
    }
}
