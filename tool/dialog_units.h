#pragma once
// Dialog units: positions and sizes of the dialog templates, in quarters of
// the font's average character width and eighths of its character height,
// so that a dialog keeps its proportions at any font size.

#include <QFont>
#include <QRect>

namespace varlo {

struct DialogBaseUnits {
  int width = 0;   // average character width in pixels
  int height = 0;  // character height in pixels
};

// The average width of the letters A-Z and a-z, rounded, and the height of
// a line of `font`.
DialogBaseUnits dialogBaseUnits(const QFont& font);

// Maps the corners of a rectangle in dialog units to pixels, each rounded to
// the nearest pixel.
QRect dialogRectToPixels(const QRect& units, DialogBaseUnits base);

}  // namespace varlo
