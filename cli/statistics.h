// Statistics of a quantity over the realisations of an ensemble. Values are added in index
// order and every figure is computed from them in that order, so an ensemble merged from
// parts gives the same bytes as the ensemble run whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rfim::cli {

class Statistic {
public:
    // The value of the next realisation; nothing where it is undefined there.
    void add(std::optional<double> value);
    // The values of realisations that follow all those added so far.
    void append(const Statistic& later);

    std::size_t total() const { return total_; }
    std::size_t defined() const { return values_.size(); }
    // Nothing without a defined value.
    std::optional<double> mean() const;
    // The sample standard deviation and the standard error of the mean: nothing below two
    // defined values.
    std::optional<double> sd() const;
    std::optional<double> standardError() const;

private:
    std::vector<double> values_;
    std::size_t total_ = 0;
};

// Named statistics and flag counts, in the order their names first came.
class StatisticsTable {
public:
    struct Entry {
        std::string name;
        Statistic statistic;
    };
    struct FlagCount {
        std::string name;
        std::size_t count = 0;
        std::size_t total = 0;
    };

    void add(std::string_view name, std::optional<double> value);
    void addFlag(std::string_view name, bool raised);
    // The realisations of later, which follow all those added so far; unless one table is
    // empty, both must hold the same names in the same order (std::invalid_argument otherwise).
    void append(const StatisticsTable& later);

    const std::vector<Entry>& values() const { return values_; }
    const std::vector<FlagCount>& flags() const { return flags_; }

private:
    std::vector<Entry> values_;
    std::vector<FlagCount> flags_;
};

}  // namespace rfim::cli
