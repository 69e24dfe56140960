/*
 * Statistic keeps each defined value in the order it came, plus a count of every realisation,
 * defined or not, and computes its mean, sample standard deviation and standard error afresh from
 * those values on each call, summing in extended precision. StatisticsTable holds named Statistic
 * entries and flag counts, each made on the first use of its name through named. Its append adds a
 * later table's realisations entry by entry, so the tables must carry the same names in the same
 * order.
 */
#include "cli/statistics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/extended.h"

namespace rfim::cli {

namespace {

// Finds the entry by a linear search, or appends one with that name and the other fields default;
// the reference stays valid only until the next push_back into the same vector.
template <typename T>
T& named(std::vector<T>& entries, std::string_view name) {
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const T& e) { return e.name == name; });
    if (it != entries.end()) {
        return *it;
    }
    entries.push_back(T{std::string(name), {}});
    return entries.back();
}

}  // namespace

// An undefined value still counts towards the total, so total() minus defined() gives the
// undefined ones: add(1.5) then add(nullopt) gives total 2, defined 1.
void Statistic::add(std::optional<double> value) {
    ++total_;
    if (value) {
        values_.push_back(*value);
    }
}

// Appending keeps index order, so a merged ensemble yields the same value sequence, and so the
// same figures, as one run whole.
void Statistic::append(const Statistic& later) {
    total_ += later.total_;
    values_.insert(values_.end(), later.values_.begin(), later.values_.end());
}

// The sum and the squares are carried in extended precision, in the order of the values.
std::optional<double> Statistic::mean() const {
    if (values_.empty()) {
        return std::nullopt;
    }
    Extended sum = 0;
    for (double x : values_) {
        sum += x;
    }
    // Example: values 1, 2, 4 give sum 7 and mean 7/3.
    return static_cast<double>(sum / static_cast<Extended>(values_.size()));
}

namespace {

// Two passes, first the mean and then the squared deviations, divided by count - 1; callers call
// it only with at least two values, as one value would divide by zero. Example: values 1 and 3
// give mean 2, squares 2, sd sqrt(2).
Extended sampleSd(const std::vector<double>& values) {
    const auto count = static_cast<Extended>(values.size());
    Extended sum = 0;
    for (double x : values) {
        sum += x;
    }
    const Extended mean = sum / count;
    Extended squares = 0;
    for (double x : values) {
        squares += (x - mean) * (x - mean);
    }
    return std::sqrt(squares / (count - 1));
}

}  // namespace

std::optional<double> Statistic::sd() const {
    if (values_.size() < 2) {
        return std::nullopt;
    }
    return static_cast<double>(sampleSd(values_));
}

std::optional<double> Statistic::standardError() const {
    if (values_.size() < 2) {
        return std::nullopt;
    }
    // The sd over the square root of the count: for values 1 and 3, sqrt(2)/sqrt(2) = 1.
    return static_cast<double>(sampleSd(values_) /
                               std::sqrt(static_cast<Extended>(values_.size())));
}

void StatisticsTable::add(std::string_view name, std::optional<double> value) {
    named(values_, name).statistic.add(value);
}

void StatisticsTable::addFlag(std::string_view name, bool raised) {
    FlagCount& f = named(flags_, name);
    // count holds the raised calls, total every call.
    f.count += raised ? 1 : 0;
    ++f.total;
}

void StatisticsTable::append(const StatisticsTable& later) {
    const auto sameNames = [](const auto& a, const auto& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const auto& x, const auto& y) { return x.name == y.name; });
    };
    if (later.values_.empty() && later.flags_.empty()) {
        return;
    }
    if (values_.empty() && flags_.empty()) {
        *this = later;
        return;
    }
    // The names are compared before any change, so a mismatch throws with this table untouched;
    // the four-iterator std::equal also fails on differing lengths.
    if (!sameNames(values_, later.values_) || !sameNames(flags_, later.flags_)) {
        throw std::invalid_argument("statistics of other quantities cannot be appended");
    }
    for (std::size_t k = 0; k < values_.size(); ++k) {
        values_[k].statistic.append(later.values_[k].statistic);
    }
    for (std::size_t k = 0; k < flags_.size(); ++k) {
        flags_[k].count += later.flags_[k].count;
        flags_[k].total += later.flags_[k].total;
    }
}

}  // namespace rfim::cli
