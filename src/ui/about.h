#pragma once

// The About window: the product's banner, an OK button and the legal notice
// with the end-user agreement. Modeless and always on top; created once by the
// About command and hidden, not destroyed, by OK.
//
// Its caption bar is its own: window managers that draw a title bar also draw
// their buttons on it, whatever the window asks for (openbox ignores the Motif
// hints for buttons), and this window has none. Dragging the caption moves it.

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lumbrelle {

// The caption bar: the window's title, no buttons. Dragging it moves the
// window, through the window manager where there is one.
class AboutCaption : public QWidget {
    Q_OBJECT

public:
    explicit AboutCaption(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint grabOffset_;      // pointer to window corner, while dragging by hand
    bool dragging_ = false;  // the platform could not move the window itself
};

class TFormAbout : public QWidget {
    Q_OBJECT

public:
    explicit TFormAbout(QWidget* parent = nullptr);

    // The memo's text: the legal notice line, an empty line, the agreement.
    static QString AboutText();

    AboutCaption* Caption = nullptr;
    QWidget* ClientArea = nullptr;  // 484 by 401, below the caption
    QLabel* TntImage1 = nullptr;
    QFrame* TntPanel4 = nullptr;
    QPushButton* TntButtonOK = nullptr;
    QPlainTextEdit* TntMemo1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void TntButtonOKClick();

private:
    bool placed_ = false;  // centred on the screen at the first show only
};

// The application's About window: null until the About command first runs,
// then the same instance until the program ends.
extern QPointer<TFormAbout> FormAbout;

}  // namespace lumbrelle
