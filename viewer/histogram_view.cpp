/*
 * Draws the histogram of a picture's raw values: setStats stores the statistics and the picture
 * sequence they belong to, and paintEvent draws one curve per channel, scaled to the largest bin
 * over all channels, with a legend of channel means, the white level and the scale. The linear or
 * logarithmic choice only changes how counts map to height. Nothing is computed here; the
 * statistics arrive already worked out.
 */
#include "viewer/histogram_view.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace varlo::viewer {
namespace {

// Names not listed fall through to the last colour, so "V" and any unknown name are drawn alike.
QColor channelColour(const std::string& name) {
  if (name == "R") return QColor(0xff, 0x50, 0x50);
  if (name == "Gr" || name == "G") return QColor(0x40, 0xe0, 0x40);
  if (name == "Gb") return QColor(0x30, 0xa0, 0x90);
  if (name == "B") return QColor(0x60, 0x80, 0xff);
  if (name == "Y") return QColor(0xe0, 0xe0, 0xe0);
  if (name == "U") return QColor(0x60, 0x80, 0xff);
  return QColor(0xff, 0x50, 0x50);  // V
}

}  // namespace

HistogramView::HistogramView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("histogramView"));
  setMinimumSize(200, 120);
  // paintEvent fills the whole rect before drawing, so Qt can skip erasing the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void HistogramView::setStats(pictures::PictureStats stats, std::uint64_t sequence) {
  stats_ = std::move(stats);
  sequence_ = sequence;
  update();
}

void HistogramView::clear() {
  stats_ = {};
  update();
}

void HistogramView::setLogarithmic(bool log) {
  log_ = log;
  update();
}

void HistogramView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0x20, 0x20, 0x20));
  // 4 pixels of margin, with 18 more at the bottom for the legend line drawn under the plot.
  const QRectF plot = QRectF(rect()).adjusted(4, 4, -4, -18);
  painter.setPen(Qt::lightGray);
  if (stats_.channels.empty()) {
    painter.drawText(rect(), Qt::AlignCenter, tr("no histogram"));
    return;
  }
  // Counts scaled to the largest bin of all channels; log10(1 + n) when logarithmic.
  std::uint64_t top = 1;
  // Starting from 1 keeps the division in height() and log10(1 + top) above zero when every bin is
  // empty.
  for (const pictures::ChannelStats& c : stats_.channels)
    for (const std::uint64_t n : c.histogram) top = std::max(top, n);
  const auto height = [this, top](std::uint64_t n) {
    return log_ ? std::log10(1.0 + double(n)) / std::log10(1.0 + double(top)) : double(n) / double(top);
  };
  painter.setRenderHint(QPainter::Antialiasing);
  QString legend;
  for (const pictures::ChannelStats& c : stats_.channels) {
    const std::size_t bins = c.histogram.size();
    // A channel with fewer than 2 bins gets neither a curve nor a legend entry.
    if (bins < 2) continue;
    // One point per screen column at most: the largest bin it covers.
    const int columns = std::max(1, int(plot.width()));
    QPainterPath path;
    for (int column = 0; column < columns; ++column) {
      // Columns split the bins evenly. With 4096 bins over 512 columns, column 3 covers bins 24 to
      // 31. With 100 bins over 400 columns, to is forced to from + 1, so neighbouring columns
      // repeat a bin.
      const std::size_t from = std::size_t(column) * bins / std::size_t(columns);
      const std::size_t to = std::max(from + 1, std::size_t(column + 1) * bins / std::size_t(columns));
      std::uint64_t n = 0;
      for (std::size_t b = from; b < to && b < bins; ++b) n = std::max(n, c.histogram[b]);
      const QPointF point(plot.left() + (column + 0.5) * plot.width() / columns, plot.bottom() - height(n) * plot.height());
      if (column == 0)
        path.moveTo(point);
      else
        path.lineTo(point);
    }
    painter.setPen(QPen(channelColour(c.name), 1.2));
    painter.drawPath(path);
    legend += QStringLiteral("%1 %2  ").arg(QString::fromStdString(c.name)).arg(c.mean, 0, 'f', 1);
  }
  painter.setPen(Qt::lightGray);
  painter.drawText(QRectF(rect()).adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignBottom,
                   tr("mean %1| 0..%2 %3").arg(legend).arg(stats_.channels.front().whiteLevel).arg(log_ ? tr("log") : tr("linear")));
}

}  // namespace varlo::viewer
