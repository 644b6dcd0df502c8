#pragma once
// The histogram of a picture's raw values, one curve per CFA channel (R, Gr,
// Gb, B) or plane (R, G, B; Y, U, V), over the code values 0 to the white
// level; counts drawn linearly or logarithmically.
#include <QWidget>

#include <cstdint>

#include "pictures/picture_stats.h"

namespace varlo::viewer {

class HistogramView : public QWidget {
  Q_OBJECT
 public:
  explicit HistogramView(QWidget* parent = nullptr);

  // The statistics shown, of picture `sequence`.
  void setStats(pictures::PictureStats stats, std::uint64_t sequence);
  void clear();
  const pictures::PictureStats& stats() const { return stats_; }
  // The picture whose statistics are shown (meaningful while hasStats()).
  std::uint64_t sequence() const { return sequence_; }
  bool hasStats() const { return !stats_.channels.empty(); }

  bool logarithmic() const { return log_; }
  void setLogarithmic(bool log);

  QSize sizeHint() const override { return {300, 180}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  pictures::PictureStats stats_;
  std::uint64_t sequence_ = 0;
  bool log_ = false;
};

}  // namespace varlo::viewer
