// The trackbar: a horizontal slider whose moves are reported as the scroll notifications of the Parts, a code
// and the position.
#pragma once

#include <functional>

#include <QSlider>

// Scroll notification codes of a trackbar.
inline constexpr int TB_LINEUP = 0;
inline constexpr int TB_LINEDOWN = 1;
inline constexpr int TB_PAGEUP = 2;
inline constexpr int TB_PAGEDOWN = 3;
inline constexpr int TB_THUMBPOSITION = 4;
inline constexpr int TB_THUMBTRACK = 5;
inline constexpr int TB_TOP = 6;
inline constexpr int TB_BOTTOM = 7;
inline constexpr int TB_ENDTRACK = 8;

namespace tessaly::ui {

class Trackbar : public QSlider {
public:
    explicit Trackbar(QWidget* parent = nullptr);

    // Called after each move with its code and the position it left; dragging the thumb reports
    // TB_THUMBTRACK while it moves, then TB_THUMBPOSITION and TB_ENDTRACK when it is let go.
    void setScrollHandler(std::function<void(int code, int position)> onScroll);

private:
    void report(int code);

    std::function<void(int, int)> onScroll_;
    int pendingCode_ = -1;
};

} // namespace tessaly::ui
