// A realisation on a form another one left, or without pictures, is the realisation on a new
// form; a record's line is that of its JSON value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "study/realization.h"
#include "study/realization_record.h"

namespace {

using namespace rfim;
using namespace rfim::cli;

struct Case {
    const char* name;
    FormTexts before;  // the realisation that leaves the form
    FormTexts texts;   // the one compared on it and on a new form
    DynamicsChoice dynamics;
    int cycles;
};

FormTexts texts(const char* n, const char* dilution, const char* steps = "60") {
    FormTexts t;
    t.Edit5 = n;
    t.Edit1 = dilution;
    t.Edit6 = steps;
    return t;
}

// Everything a realisation leaves: its results and records as the files hold them, and every
// cell of every plane bit for bit.
std::string everything(Realization& r, std::uint64_t seed, int cycles) {
    r.setCycles(cycles);
    r.drawDisorder(seed);
    r.run();
    const RealizationRecord record{.index = 0,
                                   .baseSeed = 0,
                                   .results = r.results(1),
                                   .down = branchValues(r.loop(), Branch::Descending),
                                   .up = branchValues(r.loop(), Branch::Ascending)};
    std::string text = recordLine(record);
    const LatticeState& s = r.state();
    for (const LatticePlane* plane :
         {&s.Spin, &s.SpinReturn, &s.RandomField, &s.ExchangeEnergy, &s.ExchangeField,
          &s.ExchangeConst, &s.LocalFieldPrev, &s.LocalField}) {
        text.append(reinterpret_cast<const char*>(plane->data()), plane->cells() * sizeof(double));
    }
    for (double x : {s.InitField, s.AppliedField, s.FieldSD, s.MagMin, s.MagMax, s.MagPrevDown,
                     s.CoerciveDown, s.MagPrevUp, s.CoerciveUp}) {
        text.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    text += std::to_string(s.LatticeSize) + ' ' + std::to_string(s.EnhancedCount) + ' ' +
            std::to_string(s.UpCountAtMin) + ' ' + std::to_string(s.DownCountAtMax) + ' ' +
            std::to_string(s.CoerciveDownFound) + std::to_string(s.CoerciveUpFound);
    return text;
}

TEST(RealizationReuse, AReusedFormRunsAsANewOne) {
    DynamicsChoice aligned;
    aligned.aligned = true;
    const Case cases[] = {
        {"same texts", texts("24", "0.04"), texts("24", "0.04"), {}, 0},
        {"other dilution and steps", texts("24", "0.5", "30"), texts("24", "0.1", "80"), {}, 0},
        {"every site enhanced", texts("16", "0.2"), texts("16", "1"), {}, 0},
        {"training cycles", texts("20", "0.04"), texts("20", "0.3"), {}, 3},
        {"aligned dynamics", texts("20", "0.04"), texts("20", "0.2"), aligned, 0},
    };
    for (const Case& c : cases) {
        Realization first(c.before, c.dynamics);
        everything(first, 11, c.cycles);
        std::unique_ptr<MemoryForm> form = first.releaseForm();
        // Whatever the cells hold, the actions start from their own.
        LatticeState& s = form->state;
        for (LatticePlane* plane :
             {&s.Spin, &s.SpinReturn, &s.RandomField, &s.ExchangeEnergy, &s.ExchangeField,
              &s.ExchangeConst, &s.LocalFieldPrev, &s.LocalField}) {
            std::fill_n(plane->data(), plane->cells(), std::numeric_limits<double>::quiet_NaN());
        }
        form->MaskEdit3.setText("left over");
        Realization reused(c.texts, c.dynamics, std::move(form));
        Realization fresh(c.texts, c.dynamics);
        EXPECT_EQ(everything(reused, 12, c.cycles), everything(fresh, 12, c.cycles)) << c.name;
        EXPECT_EQ(reused.form().MaskEdit3.shown(), fresh.form().MaskEdit3.shown()) << c.name;
        EXPECT_EQ(reused.form().generator.drawCount(), fresh.form().generator.drawCount())
            << c.name;
    }
}

// The pictures are drawn or not: the results are the same, and only the drawing form has pixels.
TEST(RealizationReuse, PicturesOffChangeNoResult) {
    Realization drawn(texts("30", "0.1"), {}, Canvas::Drawing::On);
    Realization blank(texts("30", "0.1"));
    EXPECT_EQ(everything(drawn, 5, 0), everything(blank, 5, 0));
    for (const FormPicture& p : blank.form().pictures()) {
        EXPECT_FALSE(p.canvas->draws()) << p.name;
        EXPECT_EQ(p.canvas->bits(), nullptr) << p.name;
        EXPECT_FALSE(p.canvas->pixel(144, 144).has_value()) << p.name;
        EXPECT_TRUE(p.canvas->textCalls().empty()) << p.name;
    }
    int painted = 0;
    for (const FormPicture& p : drawn.form().pictures()) {
        for (int y = 0; y < Canvas::Height; y += 7) {
            for (int x = 0; x < Canvas::Width; x += 7) {
                painted += p.canvas->pixel(x, y).has_value() ? 1 : 0;
            }
        }
    }
    EXPECT_GT(painted, 1000);
}

TEST(RecordLine, IsTheLineOfTheRecordsJsonValue) {
    Realization r(texts("12", "0.3", "20"));
    r.drawDisorder(3);
    r.run();
    RealizationRecord record{.index = 7,
                             .baseSeed = 99,
                             .results = r.results(2),
                             .down = branchValues(r.loop(), Branch::Descending),
                             .up = branchValues(r.loop(), Branch::Ascending)};
    record.results.parameters.Edit2 = "2 \"quoted\" \xff";  // escaped, invalid UTF-8 replaced
    EXPECT_EQ(recordLine(record), jsonLine(Json(record)));
    // Values of every shape the writer meets: no step, nulls, -0, exponents, non-finite.
    const double inf = std::numeric_limits<double>::infinity();
    record.down = {};
    record.up = {.M = {-0.0, 1e-300, 12345678.9, 1.0 / 3, -1e21, -1, inf, 1e16},
                 .MEnhanced = {std::nullopt, 2.5e-7, -0.0, std::nullopt, 1, 0, std::nullopt, -inf},
                 .MNormal = {0.5, std::nullopt, 1e15, -1e-5, 3, std::nullopt, 7e22, 0},
                 .flips = {0, 1, -1, 2147483647, -2147483647 - 1, 10, 100, 1000}};
    EXPECT_EQ(recordLine(record), jsonLine(Json(record)));
}

// Texts kept from record to record give the record's own line: values met again, values that
// share a place of the table (far more values than places), texts too long to keep, -0 beside
// 0, and the same records again on the texts the first pass left.
TEST(RecordLine, KeptNumberTextsGiveTheSameLine) {
    std::vector<RealizationRecord> records(3);
    for (std::size_t r = 0; r < records.size(); ++r) {
        BranchValues& b = records[r].up;
        for (int k = 0; k < 12000; ++k) {
            const double x = (k % 7000 - 3500) / (10007.0 + static_cast<double>(r % 2));
            b.M.push_back(x);
            b.MEnhanced.push_back(k % 11 == 0 ? std::nullopt : std::optional<double>(-x / 3));
            b.MNormal.push_back(k % 5 == 0 ? 1.2345678901234567e-300 * (k + 1) : x * 1e-7);
            b.flips.push_back(k);
        }
        b.M.insert(b.M.end(), {-0.0, 0.0, -0.0, 1.0, -1.0, -2.2250738585072014e-308,
                               -2.2250738585072014e-308, -1.7976931348623157e308, 5e-324});
        records[r].down.M = {0.0, -0.0, 0.1, 0.1};
    }
    NumberTexts texts;
    for (int pass = 0; pass < 2; ++pass) {
        for (const RealizationRecord& record : records) {
            SCOPED_TRACE(pass);
            const std::string kept = recordLine(record, texts);
            ASSERT_EQ(kept, recordLine(record));
            ASSERT_EQ(kept, jsonLine(Json(record)));
        }
    }
}

}  // namespace
