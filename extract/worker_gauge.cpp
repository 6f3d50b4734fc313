#include "extract/worker_gauge.hpp"

#include <algorithm>
#include <cstddef>

namespace dsplift {
namespace {

std::int64_t median(std::vector<std::int64_t> times) {
  const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
  std::nth_element(times.begin(), middle, times.end());
  return *middle;
}

}  // namespace

WorkerGauge::WorkerGauge(int most_workers) : most_workers_(most_workers) {
  constexpr auto SPANS = static_cast<std::size_t>(PAIRS) * static_cast<std::size_t>(WINDOW / SPAN);  // the most
  in_order_.reserve(SPANS);
  ahead_.reserve(SPANS);
}

WorkerGauge::Action WorkerGauge::after_stream(std::int64_t now, bool found_unwritten, bool written_here, int workers) {
  const std::int64_t before = last_ < 0 ? now : last_;
  last_ = now;
  const bool ahead = writes_ahead();
  // A window in order begins with the first stream the run writes itself.
  if (!ahead && in_window_ == 0 && !written_here) return Action::none;
  if (in_window_ == 0) span_start_ = before;
  ++in_window_;
  if (ahead && in_window_ > SPAN && found_unwritten) ++unwritten_;
  if (in_window_ % SPAN == 0) {
    if (!trial_over_ && (!ahead || in_window_ > SPAN)) (ahead ? ahead_ : in_order_).push_back(now - span_start_);
    span_start_ = now;
  }
  if (in_window_ < (ahead ? WINDOW : IN_ORDER_WINDOW)) return Action::none;
  return end_window(workers);
}

WorkerGauge::Action WorkerGauge::end_window(int workers) {
  const bool was_ahead = writes_ahead();
  const bool behind = was_ahead && unwritten_ * 4 > WINDOW - SPAN;
  ++window_;
  in_window_ = 0;
  unwritten_ = 0;
  if (!trial_over_ && window_ == 2 * PAIRS) {
    trial_over_ = true;
    const auto ahead = median(ahead_);
    const auto in_order = median(in_order_);
    in_order_ = {};
    ahead_ = {};
    if (static_cast<double>(ahead) > BETTER * static_cast<double>(in_order)) return Action::write_in_order;
  }
  return behind && workers < most_workers_ ? Action::add_worker : Action::none;
}

}  // namespace dsplift
