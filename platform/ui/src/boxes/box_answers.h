// Answers given to boxes by the test driver instead of the user.
#pragma once

#include <optional>

class QMessageBox;

namespace tessaly::ui::detail {

// Answers the box open now with `answer`, or, when none is open, the next one as soon as it is shown.
void answerBox(int answer);
// The answer waiting for the next box, taken.
std::optional<int> takeBoxAnswer();
// The box shown now, for the driver; null when none.
QMessageBox* openBox();
void setOpenBox(QMessageBox* box);

} // namespace tessaly::ui::detail
