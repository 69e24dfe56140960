#include "app/output_edit.h"

#include "platform/number_text.h"

namespace rfim {

OutputEdit::OutputEdit(QWidget* parent) : QLineEdit(parent), assigned_(MaxLength, ' ') {
    setMaxLength(MaxLength);
    QLineEdit::setText(QString::fromStdString(assigned_));
}

void OutputEdit::setText(const std::string& text) {
    assigned_ = text;
    QLineEdit::setText(QString::fromStdString(maskedText(text)));
}

}  // namespace rfim
