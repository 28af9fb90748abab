// The pieces of the launcher window that show a session: the two status lines, the two bars
// with their captions, and the home-page check box with its caption, each at its place.
#pragma once

#include <QFont>
#include <QWidget>

#include "kestrel/ui/background_wnd.h"
#include "kestrel/ui/controls.h"

struct StatusArea {
    CLabel* line1;            // 1006
    CLabel* line2;            // 1005
    CLabel* currentCaption;   // 1041
    CLabel* overallCaption;   // 1042
    CLabel* homePageCaption;  // 1044, not repainted on change
    CProgressCtrl* current;   // 1004
    CProgressCtrl* overall;   // 1003
    CCheckBox* homePage;      // 1043
};

// Creates the pieces as children of `parent` (the skin window or a window laid over it) at
// their places, with their captions, colours and the skin as their painter and background.
StatusArea CreateStatusArea(QWidget* parent, CBackgroundWnd* skin);

// The font of the launcher window's texts; the label rectangles are sized for it.
QFont LauncherDialogFont();

inline const QColor kBarColour{128, 0, 0};
inline const QColor kBarBackground{253, 233, 205};
