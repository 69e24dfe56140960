// The progress bar of a Run. A position outside the range shows as the nearer end.
#pragma once

#include <QProgressBar>
#include <cstdint>

#include "platform/form_controls.h"

namespace rfim {

class ProgressBar final : public QProgressBar, public ProgressControl {
public:
    explicit ProgressBar(QWidget* parent);

    void setMin(int value) override;
    void setMax(int value) override;
    // Shows the new position at once.
    void setPosition(std::int64_t value) override;
};

}  // namespace rfim
