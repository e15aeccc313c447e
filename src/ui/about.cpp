#include "ui/about.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

// The pictures are compiled into the static UI library; naming the resource
// here makes the linker keep them and registers them before first use.
static void InitUiResources() {
    Q_INIT_RESOURCE(ui_resources);
}

namespace lumbrelle {

QPointer<TFormAbout> FormAbout;

namespace {

// Layout at 96 dots per inch.
constexpr int kClientWidth = 484;
constexpr int kClientHeight = 401;
constexpr int kImageHeight = 151;
constexpr int kButtonStripHeight = 41;
constexpr int kMemoHeight = 209;
constexpr QPoint kOkPosition{374, 8};
constexpr QSize kOkSize{75, 25};
constexpr int kBorder = 1;
constexpr int kCaptionPadding = 3;

constexpr char kLegalNotice[] =
    "Quorvex Lumbrelle v2.5.0 - Copyright (C) 2026 Quorvex. All rights reserved.";

// The agreement is the product's own text.
constexpr const char* kAgreement[] = {
    "END-USER LICENSE AGREEMENT FOR QUORVEX LUMBRELLE",
    "Please read this agreement carefully. By installing, copying or using Quorvex Lumbrelle "
    "(\"the "
    "Software\") you agree to its terms. If you do not agree, do not install or use the Software.",
    "1. GRANT OF LICENSE. Quorvex grants you a free, non-exclusive, non-transferable license to "
    "install "
    "and use any number of copies of the Software on computers that you own or control, for "
    "testing, "
    "teaching and operating syslog receivers.",
    "2. REDISTRIBUTION. You may give unmodified copies of the installation package to others, free "
    "of "
    "charge, provided this agreement and the copyright notice stay with every copy. You may not "
    "sell the "
    "Software or include it in a product that is sold.",
    "3. RESTRICTIONS. You may not rent, lease or sublicense the Software, and you may not remove "
    "or alter "
    "its copyright notice, this agreement or its About window.",
    "4. USE ON NETWORKS. The Software sends network traffic to the addresses you enter, and can do "
    "so "
    "repeatedly and at a high rate. You are responsible for sending only to receivers that you "
    "operate or "
    "are allowed to test, and for any load or alarms the traffic causes.",
    "5. NO WARRANTY. The Software is provided \"as is\", without warranty of any kind, express or "
    "implied, "
    "including but not limited to the warranties of merchantability, fitness for a particular "
    "purpose and "
    "non-infringement. The whole risk as to the quality and performance of the Software is with "
    "you.",
    "6. LIMITATION OF LIABILITY. In no event shall Quorvex or the authors of the Software be "
    "liable for any "
    "damages whatsoever, including lost data, lost profits or interrupted operation, arising out "
    "of the use "
    "of or inability to use the Software, even if advised of the possibility of such damages.",
    "7. TERMINATION. This license ends automatically if you fail to comply with its terms. You "
    "must then "
    "destroy all copies of the Software in your possession.",
    "8. ENTIRE AGREEMENT. This agreement is the entire agreement between you and Quorvex about the "
    "Software "
    "and replaces any earlier statement about it.",
};

}  // namespace

QString TFormAbout::AboutText() {
    QStringList paragraphs{QString::fromLatin1(kLegalNotice)};
    for (const char* paragraph : kAgreement) paragraphs << QString::fromLatin1(paragraph);
    return paragraphs.join(QStringLiteral("\n\n"));
}

AboutCaption::AboutCaption(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AboutCaption"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

QSize AboutCaption::sizeHint() const {
    return {0, fontMetrics().height() + 2 * kCaptionPadding};
}

void AboutCaption::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool active = window()->isActiveWindow();
    painter.fillRect(rect(), palette().color(active ? QPalette::Highlight : QPalette::Mid));
    painter.setPen(palette().color(active ? QPalette::HighlightedText : QPalette::Light));
    painter.drawText(rect().adjusted(kCaptionPadding * 2, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     window()->windowTitle());
}

void AboutCaption::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The window manager moves it where there is one, with its snapping and
    // its limits; elsewhere the window follows the pointer.
    QWindow* handle = window()->windowHandle();
    if (handle != nullptr && handle->startSystemMove()) return;
    dragging_ = true;
    grabOffset_ = event->globalPosition().toPoint() - window()->pos();
}

void AboutCaption::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    window()->move(event->globalPosition().toPoint() - grabOffset_);
}

void AboutCaption::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

TFormAbout::TFormAbout(QWidget* parent) : QWidget(parent, Qt::Window) {
    InitUiResources();
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("About..."));
    // No system menu, no minimise, no maximise and so no close box: OK is the
    // only way to hide it. The window manager draws no frame (the caption is
    // the window's own, above). A dialog, so that, made transient for the main
    // window by the About command, it gets no taskbar entry of its own.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Closing hides; the instance stays for the next About command. It is no
    // reason to end the program either.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    // A one-pixel border, the caption bar, then the client area.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    outer->setSpacing(0);
    Caption = new AboutCaption(this);
    outer->addWidget(Caption);
    ClientArea = new QWidget(this);
    ClientArea->setObjectName(QStringLiteral("AboutClientArea"));
    ClientArea->setFixedSize(kClientWidth, kClientHeight);
    outer->addWidget(ClientArea);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto* layout = new QVBoxLayout(ClientArea);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    TntImage1 = new QLabel(ClientArea);
    TntImage1->setObjectName(QStringLiteral("TntImage1"));
    TntImage1->setAlignment(Qt::AlignCenter);
    TntImage1->setPixmap(QPixmap(QStringLiteral(":/lumbrelle/about.jpg")));
    TntImage1->setFixedHeight(kImageHeight);
    layout->addWidget(TntImage1);

    TntPanel4 = new QFrame(ClientArea);
    TntPanel4->setObjectName(QStringLiteral("TntPanel4"));
    TntPanel4->setFrameShape(QFrame::NoFrame);
    TntPanel4->setFixedHeight(kButtonStripHeight);
    layout->addWidget(TntPanel4);

    TntButtonOK = new QPushButton(QStringLiteral("OK"), TntPanel4);
    TntButtonOK->setObjectName(QStringLiteral("TntButtonOK"));
    // Neither default nor cancel button: Enter and Escape leave the window open.
    TntButtonOK->setAutoDefault(false);
    TntButtonOK->setDefault(false);
    TntButtonOK->setGeometry(QRect(kOkPosition, kOkSize));

    TntMemo1 = new QPlainTextEdit(ClientArea);
    TntMemo1->setObjectName(QStringLiteral("TntMemo1"));
    TntMemo1->setReadOnly(true);
    TntMemo1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    TntMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TntMemo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TntMemo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    TntMemo1->setPlainText(AboutText());
    TntMemo1->setFixedHeight(kMemoHeight);
    layout->addWidget(TntMemo1);

    connect(TntButtonOK, &QPushButton::clicked, this, &TFormAbout::TntButtonOKClick);
}

void TFormAbout::showEvent(QShowEvent* event) {
    if (!placed_ && !event->spontaneous()) {
        placed_ = true;
        // Opens centred on the screen; later shows keep where the user put it.
        if (const QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void TFormAbout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Shadow));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TFormAbout::changeEvent(QEvent* event) {
    // The caption is drawn in the active colours only while the window is.
    if (event->type() == QEvent::ActivationChange) Caption->update();
    QWidget::changeEvent(event);
}

void TFormAbout::TntButtonOKClick() {
    close();
}

}  // namespace lumbrelle
