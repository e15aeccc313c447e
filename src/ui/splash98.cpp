/*
 * Builds the start-up window: a margin-free layout holds one label with the image, the window is
 * fixed to its size and centred on the primary screen.
 */
#include "ui/splash98.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace lumbrelle {

TSplash98Form::TSplash98Form(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("Splash98Form"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    TntImage1 = new QLabel(this);
    TntImage1->setObjectName(QStringLiteral("TntImage1"));
    const QPixmap picture(QStringLiteral(":/lumbrelle/splash.jpg"));
    TntImage1->setPixmap(picture);
    layout->addWidget(TntImage1);
    // An image that fails to load leaves a blank window of 473 by 337 rather than a zero size.
    setFixedSize(picture.isNull() ? QSize(473, 337) : picture.size());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
}

}  // namespace lumbrelle
