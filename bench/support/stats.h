// Samples of one measurement over the rounds of a benchmark run, and the table they end in.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace dm::bench {

struct Samples {
    std::vector<double> values;

    void add(double v) { values.push_back(v); }
    bool empty() const { return values.empty(); }
    double median() const {
        if (values.empty()) return 0;
        auto v = values;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
    // "median (min-max)" with `unit` after the numbers.
    std::string text(const char* unit, int digits = 2) const {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.*f%s%s (%.*f-%.*f)", digits, median(), *unit ? " " : "", unit, digits,
                      min(), digits, max());
        return buf;
    }
};

// One line of the table: ours against its reference, measured in the same rounds. The ratio is
// taken per round (ours over the reference of that round), so a slow moment of the shared
// machine that hits both sides cancels out; the table shows its median and its spread.
struct Row {
    std::string what;
    std::string ours_label, reference_label;
    Samples ours, reference, ratio;
    const char* unit = "s";
    double goal = 0;  // the ratio must stay at or below it; 0: no goal, shown for comparison
    std::string note;

    void add(double o, double r) {
        ours.add(o);
        reference.add(r);
        if (r > 0) ratio.add(o / r);
    }
};

inline void print_table(const std::vector<Row>& rows) {
    std::printf("\n| what | ours | reference | ratio (per round: median, min-max) | goal | met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& r : rows) {
        if (r.ours.empty()) continue;
        char goal[32] = "-", met[8] = "-";
        if (r.goal > 0) {
            std::snprintf(goal, sizeof goal, "at most %.2f", r.goal);
            std::snprintf(met, sizeof met, "%s", r.ratio.median() <= r.goal ? "yes" : "NO");
        }
        std::printf("| %s | %s: %s | %s: %s | %s | %s | %s |\n", r.what.c_str(), r.ours_label.c_str(),
                    r.ours.text(r.unit).c_str(), r.reference_label.c_str(), r.reference.text(r.unit).c_str(),
                    r.ratio.text("").c_str(), goal, met);
    }
    for (const auto& r : rows)
        if (!r.note.empty() && !r.ours.empty()) std::printf("\n- %s: %s\n", r.what.c_str(), r.note.c_str());
}

}  // namespace dm::bench
