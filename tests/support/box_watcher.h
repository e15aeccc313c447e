#pragma once

// For the window tests (Qt; header only, so the support library itself stays
// free of Qt): answers the program's modal message boxes the way a person
// does, and records what they said.

#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace lumbrelle::test {

// Clicks OK on every modal message box once it has been open for holdMs,
// and records each box's title, text and icon, and how many were open at
// once. It polls from the event loop, which every box runs while it waits.
class BoxWatcher : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    explicit BoxWatcher(int holdMs = 0) : holdMs_(holdMs) {
        poll_.setInterval(2);
        connect(&poll_, &QTimer::timeout, this, &BoxWatcher::Poll);
        poll_.start();
    }

    std::vector<Seen> seen;
    int maxOpen = 0;

private:
    void Poll() {
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) ++open;
        maxOpen = std::max(maxOpen, open);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        if (box != current_) {
            current_ = box;
            since_.start();
            seen.push_back({box->windowTitle(), box->text(), box->icon()});
        }
        if (since_.elapsed() >= holdMs_) box->button(QMessageBox::Ok)->click();
    }

    int holdMs_;
    QTimer poll_;
    QPointer<QMessageBox> current_;
    QElapsedTimer since_;
};

}  // namespace lumbrelle::test
