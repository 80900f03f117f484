#include "app/widgets/StatusPictures.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

#include <array>

namespace {

const QColor kGreen(40, 200, 40);
const QColor kYellow(250, 205, 0);
const QColor kRed(225, 25, 25);

QPixmap TransparentPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A lit glass ball: a highlight up and left, the colour itself in the middle,
// darker towards the rim.
QRadialGradient LitGradient(const QRectF& ball, const QColor& colour) {
  QRadialGradient gradient(ball.center(), ball.width() / 2,
                           ball.topLeft() + QPointF(ball.width() * 0.35, ball.height() * 0.3));
  gradient.setColorAt(0.0, colour.lighter(170));
  gradient.setColorAt(0.45, colour);
  gradient.setColorAt(1.0, colour.darker(160));
  return gradient;
}

void DrawLitBall(QPainter& painter, const QRectF& ball, const QColor& colour) {
  painter.setPen(QPen(colour.darker(250), 1));
  painter.setBrush(LitGradient(ball, colour));
  painter.drawEllipse(ball);
}

void DrawDarkBall(QPainter& painter, const QRectF& ball, const QColor& colour) {
  painter.setPen(QPen(QColor(20, 20, 20), 1));
  painter.setBrush(colour.darker(420));
  painter.drawEllipse(ball);
}

// A vertical housing with red at the top, yellow in the middle and green at
// the bottom; the light named by lit glows, the others stay dark.
QPixmap TrafficLight(const QColor& lit) {
  const std::array<QColor, 3> lights = {kRed, kYellow, kGreen};
  QPixmap pixmap = TransparentPixmap(32);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(QColor(55, 55, 60));
  painter.drawRoundedRect(QRectF(8.5, 0.5, 15, 31), 3, 3);
  for (size_t i = 0; i < lights.size(); ++i) {
    const QRectF ball(11.5, 2.5 + 9.5 * static_cast<double>(i), 9, 9);
    if (lights[i] == lit) {
      DrawLitBall(painter, ball, lights[i]);
    } else {
      DrawDarkBall(painter, ball, lights[i]);
    }
  }
  return pixmap;
}

QPixmap Lamp(const QColor& colour) {
  QPixmap pixmap = TransparentPixmap(16);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  DrawLitBall(painter, QRectF(1.5, 1.5, 13, 13), colour);
  return pixmap;
}

}  // namespace

namespace StatusPictures {

TImageList TrafficLights() {
  TImageList list(32, 32);
  for (const QColor& lit : {kGreen, kYellow, kRed}) list.Add(TrafficLight(lit));
  return list;
}

TImageList Lamps() {
  TImageList list(16, 16);
  for (const QColor& colour : {kYellow, kGreen, kRed}) list.Add(Lamp(colour));
  return list;
}

}  // namespace StatusPictures
