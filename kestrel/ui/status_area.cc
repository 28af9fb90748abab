/*
 * Creates the session's labels, both bars and the home-page check box as children of `parent`.
 * Each one is placed at skin::ControlRect for its id, so an unknown id gives an empty rectangle.
 * Every label except the home-page caption gets the skin as the widget it notifies; the check box
 * takes the skin as its background.
 */
#include "kestrel/ui/status_area.h"

#include "kestrel/texts.h"
#include "kestrel/ui/skin_ids.h"

namespace {

CLabel* Label(QWidget* parent, int id, const char* text, CBackgroundWnd* notify) {
    auto* label = new CLabel(id, parent);
    label->setGeometry(skin::ControlRect(id));
    label->setText(QString::fromUtf8(text));
    label->SetNotify(notify);
    return label;
}

CProgressCtrl* Bar(QWidget* parent, int id) {
    auto* bar = new CProgressCtrl(parent);
    bar->SetBarColor(kBarColour);
    bar->SetBkColor(kBarBackground);
    bar->setGeometry(skin::ControlRect(id));
    return bar;
}

}  // namespace

StatusArea CreateStatusArea(QWidget* parent, CBackgroundWnd* skin) {
    // Value-initialisation leaves every pointer null until it is assigned below.
    StatusArea area{};
    area.line1 = Label(parent, skin::kStatusLine1, "", skin);
    area.line2 = Label(parent, skin::kStatusLine2, "", skin);
    area.currentCaption =
        Label(parent, skin::kCurrentCaption, kestrel_texts::kCurrentCaption, skin);
    area.overallCaption =
        Label(parent, skin::kOverallCaption, kestrel_texts::kOverallCaption, skin);
    area.homePageCaption =
        Label(parent, skin::kHomePageCaption, kestrel_texts::kHomePageCaption, nullptr);
    area.current = Bar(parent, skin::kCurrentBar);
    area.overall = Bar(parent, skin::kOverallBar);
    area.homePage = new CCheckBox(parent);
    area.homePage->setGeometry(skin::ControlRect(skin::kHomePageCheck));
    area.homePage->SetBackground(skin);
    // The box starts unchecked; the session changes it later through SetHomePageChecked.
    area.homePage->SetChecked(false);
    return area;
}

// If this family is not installed, Qt substitutes another font, and the fixed label rectangles may
// no longer fit the text.
QFont LauncherDialogFont() {
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setPointSizeF(8.25);
    return font;
}
