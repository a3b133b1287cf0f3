// The slowdown curve fitted by weighted least squares with non-negative
// coefficients: every subset of the three terms is solved and the best one
// that keeps its coefficients non-negative wins.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "qel_exec_reports/reports/capacity/model.hpp"

namespace qel_exec_reports::reports::capacity::model::fit {

namespace {

using Terms = std::array<double, 3>;

// One hour as a line of the system: t holds the values of the three terms, y the slowdown and
// weight its share in the squared error.
struct Row {
  Terms t;
  double y = 0;
  double weight = 0;
};

// The subsets in the order they are tried; a larger one must beat a
// smaller one by more than the tolerance.
constexpr std::array<std::array<int, 3>, 7> kSubsets{{{0, -1, -1},
                                                      {1, -1, -1},
                                                      {2, -1, -1},
                                                      {0, 1, -1},
                                                      {0, 2, -1},
                                                      {1, 2, -1},
                                                      {0, 1, 2}}};

// Drops the -1 fillers, leaving the indexes of the terms in use.
std::vector<int> members(const std::array<int, 3>& subset) {
  std::vector<int> out;
  for (const int i : subset)
    if (i >= 0) out.push_back(i);
  return out;
}

// The coefficients of the subset's terms, or none when the system is
// singular or a coefficient comes out negative.
std::optional<Terms> solve_subset(const std::vector<int>& s, const std::array<Terms, 3>& m, const Terms& v) {
  // The normal equations cut down to the chosen terms, with the right side as an extra last
  // column.
  const std::size_t k = s.size();
  std::vector<std::vector<double>> a(k, std::vector<double>(k + 1));
  double largest_diagonal = 0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) a[i][j] = m[s[i]][s[j]];
    a[i][k] = v[s[i]];
    largest_diagonal = std::max(largest_diagonal, m[s[i]][s[i]]);
  }
  // Relative to the largest diagonal entry, so the singularity test does not depend on the scale
  // of the data.
  const double threshold = 1e-12 * largest_diagonal;
  for (std::size_t col = 0; col < k; ++col) {
    std::size_t pivot = col;
    // On equal size the later row is taken; another tie rule could change the last digits of the
    // result.
    for (std::size_t r = col + 1; r < k; ++r)
      if (std::fabs(a[r][col]) >= std::fabs(a[pivot][col])) pivot = r;
    const double value = a[pivot][col];
    // Too small a pivot means the terms cannot be told apart on this data, for example when each
    // hour has the same number of people.
    if (std::isnan(value) || !(std::fabs(value) > threshold)) return std::nullopt;
    std::swap(a[pivot], a[col]);
    for (std::size_t r = col + 1; r < k; ++r) {
      const double factor = a[r][col] / a[col][col];
      for (std::size_t c = col; c <= k; ++c) a[r][c] -= factor * a[col][c];
    }
  }
  std::vector<double> beta(k);
  for (std::size_t i = k; i-- > 0;) {
    double rest = a[i][k];
    for (std::size_t j = i + 1; j < k; ++j) rest -= a[i][j] * beta[j];
    beta[i] = rest / a[i][i];
  }
  // Terms outside the subset stay 0, so weighted_error can use one formula for every subset.
  Terms out{0, 0, 0};
  for (std::size_t i = 0; i < k; ++i) {
    if (std::isnan(beta[i]) || beta[i] < 0) return std::nullopt;
    out[s[i]] = beta[i];
  }
  return out;
}

double weighted_error(const std::vector<Row>& rows, const Terms& beta) {
  double rss = 0;
  for (const auto& row : rows) {
    const double residual = row.y - (row.t[0] * beta[0] + row.t[1] * beta[1] + row.t[2] * beta[2]);
    rss += row.weight * residual * residual;
  }
  return rss;
}

}  // namespace

// Fits slowdown = a + b(p - 1) + c p(p - 1), where p is the number of people. People are scaled by
// their largest value w, at least 1, to keep the matrix entries close in size. None is returned
// when no hour is usable.
std::optional<SlowdownCurve> fit_curve(std::span<const CapacityHour> hours) {
  double w = 1;
  for (const auto& hour : hours)
    if (std::isfinite(hour.people)) w = std::max(w, hour.people);
  std::vector<Row> rows;
  for (const auto& hour : hours) {
    const double p = hour.people;
    const double y = hour.slowdown;
    // A slowdown of zero or less has to go, since the weight is 1 / y.
    if (!std::isfinite(p) || !std::isfinite(y) || !(y > 0)) continue;
    rows.push_back({{1.0, (p - 1) / w, p * (p - 1) / (w * w)}, y, 1.0 / y});
  }
  if (rows.empty()) return std::nullopt;

  std::array<Terms, 3> m{};
  Terms v{0, 0, 0};
  // The error of an all-zero curve, which the first subset has to beat. For slowdowns 1 and 3 it
  // is 4; the constant term alone gives 1.5 and brings the error down to 1.
  double baseline = 0;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) m[i][j] += row.weight * row.t[i] * row.t[j];
      v[i] += row.weight * row.y * row.t[i];
    }
    baseline += row.weight * row.y * row.y;
  }
  const double tolerance = 1e-12 * baseline;
  Terms best{0, 0, 0};
  double best_error = baseline;
  for (const auto& subset : kSubsets) {
    const auto beta = solve_subset(members(subset), m, v);
    if (!beta) continue;
    const double error = weighted_error(rows, *beta);
    // Near ties go to the subset tried earlier, so an extra term is taken only when it really
    // lowers the error.
    if (error < best_error - tolerance) {
      best = *beta;
      best_error = error;
    }
  }
  // Undoes the scaling: with w = 100 a fitted 2 becomes b = 0.02 or c = 0.0002.
  return SlowdownCurve{best[0], best[1] / w, best[2] / (w * w)};
}

}  // namespace qel_exec_reports::reports::capacity::model::fit
