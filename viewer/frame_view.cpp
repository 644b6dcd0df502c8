/*
 * Draws one picture, either fitted to the widget or at a chosen scale with panning. When fit_ is
 * set, scale and pictureRect are derived from the widget size each time. Otherwise scale_ and pan_
 * (the picture's top-left in widget pixels) hold them, and clampPan keeps pan_ in range after
 * changes of scale, picture size, widget size or drag. The wheel, keys and dragging change the
 * view through setScale, setFitted or the pan.
 */
#include "viewer/frame_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace varlo::viewer {
namespace {

// setScale clamps to this range, so zooming stops at 1/64 and at 32.
constexpr double kMinScale = 1.0 / 64, kMaxScale = 32;

constexpr FrameView::Key kKeys[] = {
    {Qt::Key_Plus, "+", FrameView::KeyAction::ZoomIn},   {Qt::Key_Equal, "=", FrameView::KeyAction::ZoomIn},
    {Qt::Key_Minus, "-", FrameView::KeyAction::ZoomOut}, {Qt::Key_0, "0", FrameView::KeyAction::Fit},
    {Qt::Key_1, "1", FrameView::KeyAction::OneToOne},
};

}  // namespace

std::span<const FrameView::Key> FrameView::keys() { return kKeys; }

FrameView::FrameView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frameView"));
  setMinimumSize(160, 120);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setToolTip(tr("Click the picture for its keys: + or = zooms in, - zooms out, 0 fits, 1 shows 1:1. "
                "The wheel zooms, dragging pans."));
}

void FrameView::setFrame(const QImage& image, QSize pictureSize) {
  // Only a change of picture size reclamps the pan; a new frame of the same size keeps the view.
  const bool newShape = pictureSize != picture_;
  image_ = image;
  picture_ = pictureSize;
  if (newShape) clampPan();
  update();
}

void FrameView::clear() {
  image_ = QImage();
  picture_ = QSize();
  update();
}

double FrameView::scale() const {
  if (!fit_ || picture_.isEmpty()) return scale_;
  // The smaller ratio keeps the whole picture visible; for example, 640x480 in a 320x360 widget
  // gives min(0.5, 0.75) = 0.5.
  return std::min(double(width()) / picture_.width(), double(height()) / picture_.height());
}

void FrameView::setFitted() {
  fit_ = true;
  update();
  emit scaleChanged(scale(), true);
}

void FrameView::setScale(double scale) {
  const QPointF centre(width() / 2.0, height() / 2.0);
  const QRectF before = pictureRect();
  // The picture point under the centre stays there.
  const QPointF anchor = before.isEmpty() ? QPointF() : (centre - before.topLeft()) / this->scale();
  fit_ = false;
  scale_ = std::clamp(scale, kMinScale, kMaxScale);
  // pan_ is placed so the anchor lands back on the centre at the new scale. For example, with the
  // centre at 100 over anchor 100 at scale 1, going to scale 2 gives a pan of 100 - 200 = -100,
  // before clamping.
  pan_ = centre - anchor * scale_;
  clampPan();
  update();
  emit scaleChanged(scale_, false);
}

void FrameView::zoomBy(double factor) { setScale(scale() * factor); }

QRectF FrameView::pictureRect() const {
  if (picture_.isEmpty()) return {};
  const double s = scale();
  const QSizeF shown(picture_.width() * s, picture_.height() * s);
  if (fit_) return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
  return QRectF(pan_, shown);
}

unsigned FrameView::decodeCell() const {
  const double s = scale();
  // Shown smaller than it is, the picture is decoded by cells just smaller
  // than a screen pixel, so that decoding costs little more than drawing.
  if (s <= 0 || s >= 1) return 1;
  // For example, scale 0.3 gives ceil(3.33) = 4 pixels per cell. The 1e-6 keeps exact reciprocals
  // such as 0.5 at 2 rather than letting rounding push them to 3.
  return static_cast<unsigned>(std::ceil(1.0 / s - 1e-6));
}

std::optional<QPoint> FrameView::pixelAt(QPointF at) const {
  const QRectF shown = pictureRect();
  if (shown.isEmpty() || !shown.contains(at)) return std::nullopt;
  const double s = scale();
  const int x = std::clamp(int(std::floor((at.x() - shown.left()) / s)), 0, picture_.width() - 1);
  const int y = std::clamp(int(std::floor((at.y() - shown.top()) / s)), 0, picture_.height() - 1);
  return QPoint(x, y);
}

void FrameView::clampPan() {
  // A picture smaller than the widget is centred along that side; a larger
  // one cannot be dragged past its edges.
  const QSizeF shown(picture_.width() * scale_, picture_.height() * scale_);
  const auto clampAxis = [](double offset, double shownLength, double length) {
    // For example, a 200-wide picture in a 300-wide widget gets offset 50, while a 500-wide one
    // stays between -200 and 0.
    if (shownLength <= length) return (length - shownLength) / 2;
    return std::clamp(offset, length - shownLength, 0.0);
  };
  pan_.setX(clampAxis(pan_.x(), shown.width(), width()));
  pan_.setY(clampAxis(pan_.y(), shown.height(), height()));
}

void FrameView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0x20, 0x20, 0x20));
  if (image_.isNull()) {
    painter.setPen(Qt::lightGray);
    painter.drawText(rect(), Qt::AlignCenter, tr("no picture"));
    return;
  }
  // Nearest-neighbour drawing: fast, and pixels stay pixels when zoomed in.
  painter.drawImage(pictureRect(), image_);
}

void FrameView::wheelEvent(QWheelEvent* event) {
  const double steps = event->angleDelta().y() / 120.0;
  // One 120-unit wheel notch zooms by 1.25; smaller deltas give fractional powers.
  if (steps != 0) zoomBy(std::pow(1.25, steps));
  event->accept();
}

void FrameView::keyPressEvent(QKeyEvent* event) {
  const auto key = std::find_if(std::begin(kKeys), std::end(kKeys), [event](const Key& k) {
    // Keys pressed with Alt or Control held are passed on to the base handler.
    return k.key == event->key() && !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier));
  });
  if (key == std::end(kKeys)) return QWidget::keyPressEvent(event);
  switch (key->action) {
    case KeyAction::ZoomIn: zoomBy(1.25); break;
    case KeyAction::ZoomOut: zoomBy(1 / 1.25); break;
    case KeyAction::Fit: setFitted(); break;
    case KeyAction::OneToOne: setScale(1.0); break;
  }
  event->accept();
}

void FrameView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (fit_) {
    // Dragging a fitted picture first pins it where it is.
    scale_ = scale();
    pan_ = pictureRect().topLeft();
    fit_ = false;
    emit scaleChanged(scale_, false);
  }
  dragging_ = true;
  dragFrom_ = event->position();
}

void FrameView::mouseMoveEvent(QMouseEvent* event) {
  if (const auto pixel = pixelAt(event->position()))
    emit pointerAt(*pixel);
  else
    emit pointerLeft();
  if (!dragging_) return;
  // The pan moves by the pointer's travel since the last event, then is clamped.
  pan_ += event->position() - dragFrom_;
  dragFrom_ = event->position();
  clampPan();
  update();
}

void FrameView::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void FrameView::leaveEvent(QEvent*) { emit pointerLeft(); }

void FrameView::resizeEvent(QResizeEvent*) {
  // When fitted, the rectangle comes from the widget size anyway, so only a free pan needs
  // clamping.
  if (!fit_) clampPan();
}

}  // namespace varlo::viewer
