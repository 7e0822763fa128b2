/*
 * A horizontal slider that reports its movements as the TB_ codes of a Windows trackbar. An action
 * only notes its code in pendingCode_, and the valueChanged that follows sends it with the new
 * position. A drag sends TB_THUMBTRACK as it goes and its closing codes on release.
 */
#include "ui/controls/trackbar.h"

namespace tessaly::ui {

Trackbar::Trackbar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        switch (action) {
        case SliderSingleStepAdd:
            pendingCode_ = TB_LINEDOWN;
            break;
        case SliderSingleStepSub:
            pendingCode_ = TB_LINEUP;
            break;
        case SliderPageStepAdd:
            pendingCode_ = TB_PAGEDOWN;
            break;
        case SliderPageStepSub:
            pendingCode_ = TB_PAGEUP;
            break;
        case SliderToMinimum:
            pendingCode_ = TB_TOP;
            break;
        case SliderToMaximum:
            pendingCode_ = TB_BOTTOM;
            break;
        case SliderMove:
            pendingCode_ = TB_THUMBTRACK;
            break;
        default:
            pendingCode_ = -1;
        }
    });
    // The action's code goes out once the position has changed, as the notification carries the new one.
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        // No code is waiting when the program itself sets the value, so that change is not
        // reported.
        if (pendingCode_ < 0)
            return;
        const int code = pendingCode_;
        // Cleared before reporting, so that a handler which sets the value does not cause the same
        // code to go out again.
        pendingCode_ = -1;
        report(code);
        // A key or page step is complete at once; a drag ends only with sliderReleased.
        if (code != TB_THUMBTRACK)
            report(TB_ENDTRACK);
    });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] {
        report(TB_THUMBPOSITION);
        report(TB_ENDTRACK);
    });
}

void Trackbar::setScrollHandler(std::function<void(int, int)> onScroll) {
    onScroll_ = std::move(onScroll);
}

void Trackbar::report(int code) {
    if (onScroll_)
        onScroll_(code, sliderPosition());
}

} // namespace tessaly::ui
