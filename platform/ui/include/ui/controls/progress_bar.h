// The progress bar: a range of 16 bits (0 to 65535) and a step.
#pragma once

#include <QProgressBar>

namespace tessaly::ui {

class ProgressBar : public QProgressBar {
public:
    static constexpr int maxRange = 0xFFFF;

    explicit ProgressBar(QWidget* parent = nullptr);

    // The range, each end held to 0 to 65535; the position goes to the lower end.
    void setRange16(int low, int high);
    void setStep(int step) { step_ = step; }
    // One step on, no further than the upper end.
    void stepIt();

private:
    int step_ = 10;
};

} // namespace tessaly::ui
