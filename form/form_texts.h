// The form's input fields, one member each with the text the window starts with. The same
// members hold the texts (FormTexts), the in-memory form's edits and the window's edit widgets,
// so a new field is declared here once and every front end has it.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

namespace rfim {

// A field's start: the window's default text where the field holds a text, else empty.
template <typename Field>
constexpr Field startingField(const char* text) {
    if constexpr (std::is_constructible_v<Field, std::string>) {
        return Field(std::string(text));
    } else {
        return Field{};
    }
}

template <typename Field>
struct FormFields {
    Field Edit1 = startingField<Field>("0.04");  // dilution level
    Field Edit2 = startingField<Field>("2");     // standard deviation of the random fields
    Field Edit3 = startingField<Field>("10");    // enhancement constant
    Field Edit4 = startingField<Field>("3");     // initial field
    Field Edit5 = startingField<Field>("50");    // lattice size
    Field Edit6 = startingField<Field>("300");   // number of steps
    Field Edit10 = startingField<Field>("-3");   // minimum field

    bool operator==(const FormFields&) const = default;
};

using FormTexts = FormFields<std::string>;

// Calls visit(name, set.EditN...) for every field of the form, taking the same field of each set
// together: forEachFormField(copy, edits, texts) copies every text into its edit.
template <typename Visit, typename... Set>
constexpr void forEachFormField(Visit&& visit, Set&... sets) {
    visit("Edit1", sets.Edit1...);
    visit("Edit2", sets.Edit2...);
    visit("Edit3", sets.Edit3...);
    visit("Edit4", sets.Edit4...);
    visit("Edit5", sets.Edit5...);
    visit("Edit6", sets.Edit6...);
    visit("Edit10", sets.Edit10...);
}

// The name of the field that holds the given text.
inline const char* formFieldName(std::string FormTexts::*text) {
    const FormTexts texts;
    const char* name = "";
    forEachFormField(
        [&](const char* field, const std::string& t) {
            if (&t == &(texts.*text)) {
                name = field;
            }
        },
        texts);
    return name;
}

// A field left out of forEachFormField would be skipped silently by every front end.
static_assert(sizeof(FormFields<char>) == [] {
    FormFields<char> fields;
    std::size_t count = 0;
    forEachFormField([&](const char*, char&) { ++count; }, fields);
    return count;
}());

}  // namespace rfim
