// Form controls that live in memory: they hold what an action assigns and count refreshes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/form_controls.h"
#include "platform/number_text.h"

namespace rfim {

class MemoryEdit final : public EditField {
public:
    MemoryEdit() = default;
    explicit MemoryEdit(std::string text) : text_(std::move(text)) {}
    std::string text() const override { return text_; }
    void setText(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
};

class MemoryOutput final : public OutputField {
public:
    void refresh() override { ++refreshes_; }
    void setText(const std::string& text) override {
        text_ = text;
        pending_ = false;
        assigned();
    }
    // The text of a number is written when it is read: a Run assigns the field and magnetisation
    // at every step, and only the last ones are read.
    void setNumber(Extended value, std::string_view separator) override {
        value_ = value;
        separator_.assign(separator);
        pending_ = true;
        assigned();
    }
    // The full text last assigned, and what the field shows of it.
    const std::string& text() const {
        if (pending_) {
            text_ = floatToText(value_, separator_);
            pending_ = false;
        }
        return text_;
    }
    std::string shown() const { return maskedText(text()); }
    int refreshes() const { return refreshes_; }
    int assignments() const { return assignments_; }
    bool refreshedBeforeEveryText() const { return refreshedBeforeEveryText_; }

private:
    void assigned() {
        ++assignments_;
        refreshedBeforeEveryText_ = refreshedBeforeEveryText_ && refreshes_ >= assignments_;
    }

    mutable std::string text_ = "     ";
    mutable bool pending_ = false;  // value_ and separator_ hold the last assignment
    Extended value_ = 0;
    std::string separator_;
    int refreshes_ = 0;
    int assignments_ = 0;
    bool refreshedBeforeEveryText_ = true;
};

class MemoryShape final : public ShapeControl {
public:
    void refresh() override { ++refreshes_; }
    int refreshes() const { return refreshes_; }

private:
    int refreshes_ = 0;
};

// Keeps every position it is given, or with a handler passes each on and keeps none.
class MemoryProgress final : public ProgressControl {
public:
    void setMin(int value) override { min_ = value; }
    void setMax(int value) override { max_ = value; }
    void setPosition(std::int64_t value) override {
        if (handler_) {
            handler_(value);
        } else {
            positions_.push_back(value);
        }
    }
    void setHandler(std::function<void(std::int64_t)> handler) { handler_ = std::move(handler); }
    int min() const { return min_; }
    int max() const { return max_; }
    const std::vector<std::int64_t>& positions() const { return positions_; }

private:
    int min_ = 0;
    int max_ = 100;
    std::vector<std::int64_t> positions_;
    std::function<void(std::int64_t)> handler_;
};

}  // namespace rfim
