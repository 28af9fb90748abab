// The launcher window's numbers and places (kestrel/skin_ids.h) as Qt's rectangles.
#pragma once

#include <QRect>

#include "kestrel/skin_ids.h"

namespace skin {

// The rectangle of a control of the main window; an empty one for an unknown id.
constexpr QRect ControlRect(int id) {
    const Place place = ControlPlace(id);
    return {place.x, place.y, place.width, place.height};
}

}  // namespace skin
