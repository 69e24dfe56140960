// An input field of the form: a line edit whose text an action reads.
#pragma once

#include <QLineEdit>
#include <string>

#include "platform/form_controls.h"

namespace rfim {

class InputEdit final : public QLineEdit, public EditField {
public:
    explicit InputEdit(QWidget* parent) : QLineEdit(parent) {}
    // Hides QLineEdit::text for callers that hold an InputEdit; a QLineEdit* still gets QString.
    std::string text() const override { return QLineEdit::text().toStdString(); }
};

}  // namespace rfim
