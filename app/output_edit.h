// A masked output field: it keeps the whole text an action assigns and shows its first five
// characters. A refresh repaints it at once, still with the text it showed before.
#pragma once

#include <QLineEdit>
#include <string>

#include "platform/form_controls.h"

namespace rfim {

class OutputEdit final : public QLineEdit, public OutputField {
public:
    static constexpr int MaxLength = 5;

    explicit OutputEdit(QWidget* parent);

    void refresh() override { repaint(); }
    void setText(const std::string& text) override;
    using QLineEdit::setText;

    // The full text last assigned by an action.
    const std::string& assignedText() const { return assigned_; }

private:
    std::string assigned_;
};

}  // namespace rfim
