#pragma once

// The start-up picture: a borderless window the size of its one image,
// centred on the screen, with no behaviour of its own.

#include <QWidget>

class QLabel;

namespace lumbrelle {

class TSplash98Form : public QWidget {
    Q_OBJECT

public:
    explicit TSplash98Form(QWidget* parent = nullptr);

    QLabel* TntImage1 = nullptr;
};

}  // namespace lumbrelle
