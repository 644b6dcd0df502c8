/*
 * Turns dialog-unit rectangles into pixels: dialogBaseUnits measures a font, and
 * dialogRectToPixels scales each corner by its width and height units.
 */
#include "tool/dialog_units.h"

#include <QFontMetrics>

namespace varlo {
namespace {

// value * numerator / denominator, rounded half away from zero.
int scaleRounded(int value, int numerator, int denominator) {
  // Done in long long so the product cannot overflow int; e.g. 5*7/4 gives 9 and -5*7/4 gives -9.
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : -((-product + half) / denominator));
}

}  // namespace

DialogBaseUnits dialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // letters / 26 is twice the average of the 52 letters, and adding 1 before halving rounds it;
  // e.g. 364 gives 14, then 7.
  return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect dialogRectToPixels(const QRect& units, DialogBaseUnits base) {
  const int left = scaleRounded(units.x(), base.width, 4);
  const int top = scaleRounded(units.y(), base.height, 8);
  const int right = scaleRounded(units.x() + units.width(), base.width, 4);
  const int bottom = scaleRounded(units.y() + units.height(), base.height, 8);
  return {left, top, right - left, bottom - top};
}

}  // namespace varlo
