#pragma once
// Draws the picture: fitted to the widget or at a chosen scale (1:1, zoomed
// with the wheel or keys), panned by dragging. The image it is given may be
// the picture downscaled by whole cells; it is drawn over the picture's
// full size. The pointer's picture pixel is told as it moves (the probe).
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QWidget>

#include <optional>
#include <span>

namespace varlo::viewer {

class FrameView : public QWidget {
  Q_OBJECT
 public:
  explicit FrameView(QWidget* parent = nullptr);

  // The picture's own keys (while it has the focus), as its tooltip names them.
  enum class KeyAction { ZoomIn, ZoomOut, Fit, OneToOne };
  struct Key {
    Qt::Key key;
    const char* name;
    KeyAction action;
  };
  static std::span<const Key> keys();

  // The image shown for a picture of `pictureSize` pixels.
  void setFrame(const QImage& image, QSize pictureSize);
  void clear();
  const QImage& image() const { return image_; }
  QSize pictureSize() const { return picture_; }

  bool fitted() const { return fit_; }
  void setFitted();
  // Screen pixels per picture pixel.
  double scale() const;
  void setScale(double scale);
  void zoomBy(double factor);
  // Where the picture lies in the widget.
  QRectF pictureRect() const;
  // The cell (picture pixels per shown pixel, at least 1) worth decoding
  // at the present scale.
  unsigned decodeCell() const;
  // The picture pixel under widget point `at`; none outside the picture.
  std::optional<QPoint> pixelAt(QPointF at) const;

 signals:
  void scaleChanged(double scale, bool fitted);
  // The pointer is over picture pixel `pixel`, or (pointerLeft) over none.
  void pointerAt(QPoint pixel);
  void pointerLeft();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  // The keys of keys(): + and = zoom in, - out, 0 fits, 1 shows 1:1.
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void clampPan();

  QImage image_;
  QSize picture_;
  bool fit_ = true;
  double scale_ = 1.0;
  QPointF pan_;  // picture's top-left in widget coordinates when not fitted
  QPointF dragFrom_;
  bool dragging_ = false;
};

}  // namespace varlo::viewer
