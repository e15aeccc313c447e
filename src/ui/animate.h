#pragma once

// Plays an AVI clip inside a fixed area, like the video-clip control of the
// window header: open a file, play a range of frames a number of times at
// the clip's own frame rate, then stay on the last frame shown.

#include <QTimer>
#include <QWidget>

#include "ui/avi_reader.h"

namespace lumbrelle {

class Animate : public QWidget {
    Q_OBJECT

public:
    explicit Animate(QWidget* parent = nullptr);

    // Loads the clip; throws AviError (and keeps nothing) when it cannot.
    void Open(const QString& fileName);
    // Forgets the clip: the area is empty again.
    void Close();
    bool IsOpen() const { return !clip_.frames.empty(); }
    QString FileName() const { return fileName_; }
    int FrameCount() const { return static_cast<int>(clip_.frames.size()); }
    int FrameIntervalMs() const { return interval_.interval(); }

    // Frames are numbered from 1. Shows fromFrame at once, then steps every
    // frame interval up to toFrame, repetitions times. Throws AviError when
    // no clip is open or the range does not lie within it.
    void Play(int fromFrame, int toFrame, int repetitions);
    void Stop();
    bool IsPlaying() const { return interval_.isActive(); }
    // The frame on screen, 0 when none.
    int CurrentFrame() const { return current_; }
    // How many times Play has started since creation.
    int PlayCount() const { return playCount_; }

    QSize sizeHint() const override { return {96, 61}; }

signals:
    void Started();
    void Stopped();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Step();

    AviClip clip_;
    QString fileName_;
    QTimer interval_;
    int current_ = 0;
    int from_ = 0;
    int to_ = 0;
    int repetitionsLeft_ = 0;
    int playCount_ = 0;
};

}  // namespace lumbrelle
