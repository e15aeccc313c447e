#pragma once

// The About window: the product's banner, an OK button and the legal notice
// with the end-user agreement. Modeless and always on top; created once by the
// About command and hidden, not destroyed, by OK.

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lumbrelle {

class TFormAbout : public QWidget {
    Q_OBJECT

public:
    explicit TFormAbout(QWidget* parent = nullptr);

    // The memo's text: the legal notice line, an empty line, the agreement.
    static QString AboutText();

    QLabel* TntImage1 = nullptr;
    QFrame* TntPanel4 = nullptr;
    QPushButton* TntButtonOK = nullptr;
    QPlainTextEdit* TntMemo1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void TntButtonOKClick();

private:
    bool placed_ = false;  // centred on the screen at the first show only
};

// The application's About window: null until the About command first runs,
// then the same instance until the program ends.
extern QPointer<TFormAbout> FormAbout;

}  // namespace lumbrelle
