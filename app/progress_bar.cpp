#include "app/progress_bar.h"

#include <algorithm>

namespace rfim {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
}

void ProgressBar::setMin(int value) {
    setMinimum(value);
}

void ProgressBar::setMax(int value) {
    setMaximum(value);
}

void ProgressBar::setPosition(std::int64_t value) {
    const std::int64_t clamped = std::clamp<std::int64_t>(value, minimum(), maximum());
    setValue(static_cast<int>(clamped));
    repaint();
}

}  // namespace rfim
