/*
 * A progress bar without text whose range is limited to 0..maxRange and which advances by a fixed
 * step.
 */
#include "ui/controls/progress_bar.h"

#include <algorithm>

namespace tessaly::ui {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setRange(0, 100);
    setValue(0);
}

void ProgressBar::setRange16(int low, int high) {
    low = std::clamp(low, 0, maxRange);
    high = std::clamp(high, 0, maxRange);
    // A high below low gives an empty range at low instead of an inverted one.
    setRange(low, std::max(low, high));
    setValue(low);
}

void ProgressBar::stepIt() {
    // QProgressBar ignores a value beyond its range, so without the limit a step of 10 from 95
    // would stay at 95 instead of reaching 100.
    setValue(std::min(value() + step_, maximum()));
}

} // namespace tessaly::ui
