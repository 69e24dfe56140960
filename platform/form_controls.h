// What the actions touch on the form. The window implements these with widgets; the tests
// and the batch tool use the plain in-memory versions in form/memory_controls.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/extended.h"
#include "platform/number_text.h"

namespace rfim {

class EditField {
public:
    virtual ~EditField() = default;
    virtual std::string text() const = 0;
};

// A masked output field: the caller refreshes it, then assigns the full text; the field
// shows the first five characters (maskedText).
class OutputField {
public:
    virtual ~OutputField() = default;
    virtual void refresh() = 0;
    virtual void setText(const std::string& text) = 0;
    // Assigns the text floatToText writes for the value with the decimal separator. A field
    // that only keeps its text may keep the value and write the text when it is read.
    virtual void setNumber(Extended value, std::string_view separator) {
        setText(floatToText(value, separator));
    }
};

// The framed shape under a picture; a refresh repaints it and erases nothing.
class ShapeControl {
public:
    virtual ~ShapeControl() = default;
    virtual void refresh() = 0;
};

// A form's control as the actions' controls take it, whether the form holds the control itself
// or a pointer to it.
template <typename Control>
Control& formControl(Control& control) {
    return control;
}
template <typename Control>
Control& formControl(Control* control) {
    return *control;
}

class ProgressControl {
public:
    virtual ~ProgressControl() = default;
    virtual void setMin(int value) = 0;
    virtual void setMax(int value) = 0;
    virtual void setPosition(std::int64_t value) = 0;
};

}  // namespace rfim
