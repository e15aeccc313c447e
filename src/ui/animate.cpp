/*
 * Plays an AVI clip by a timer. Open decodes the whole file up front, Play sets a frame range,
 * each tick runs Step, and paintEvent draws the current frame centred.
 */
#include "ui/animate.h"

#include <algorithm>

#include <QPainter>

namespace lumbrelle {

Animate::Animate(QWidget* parent) : QWidget(parent) {
    interval_.setTimerType(Qt::PreciseTimer);
    connect(&interval_, &QTimer::timeout, this, &Animate::Step);
}

void Animate::Open(const QString& fileName) {
    Close();
    clip_ = ReadAviFile(fileName);
    fileName_ = fileName;
    // Whole milliseconds, at least one: 66667 microseconds a frame gives a 66 ms tick.
    interval_.setInterval(std::max(1, clip_.microsecondsPerFrame / 1000));
    update();
}

void Animate::Close() {
    Stop();
    clip_ = AviClip{};
    fileName_.clear();
    current_ = 0;
    update();
}

void Animate::Play(int fromFrame, int toFrame, int repetitions) {
    if (!IsOpen()) throw AviError("no clip open");
    if (fromFrame < 1 || toFrame < fromFrame || toFrame > FrameCount() || repetitions < 1) {
        throw AviError("frame range outside the clip");
    }
    // Ending a run already going emits Stopped before the new Started.
    Stop();
    from_ = fromFrame;
    to_ = toFrame;
    repetitionsLeft_ = repetitions;
    current_ = fromFrame;
    ++playCount_;
    update();
    emit Started();
    // A single frame played once is already complete, so no timer runs.
    if (from_ == to_ && repetitionsLeft_ == 1) {
        emit Stopped();
        return;
    }
    interval_.start();
}

void Animate::Stop() {
    if (!interval_.isActive()) return;
    interval_.stop();
    emit Stopped();
}

// Frames 1 to 3 twice show 1,2,3,1,2,3: wrapping to fromFrame uses up one repetition, and the step
// that reaches frame 3 on the last repetition stops the timer.
void Animate::Step() {
    if (current_ < to_) {
        ++current_;
    } else if (--repetitionsLeft_ > 0) {
        current_ = from_;
    }
    update();
    if (current_ == to_ && repetitionsLeft_ <= 1) Stop();
}

void Animate::paintEvent(QPaintEvent*) {
    if (current_ < 1 || current_ > FrameCount()) return;
    QPainter painter(this);
    const QImage& frame = clip_.frames[static_cast<std::size_t>(current_ - 1)];
    QRect target(QPoint(0, 0), frame.size());
    target.moveCenter(rect().center());
    painter.drawImage(target, frame);
}

}  // namespace lumbrelle
