// The trial that decides, while a run goes, whether writing ahead pays and
// how many workers it takes, fed with scripted times: what it decides for a
// filesystem where writing ahead wins, loses or comes out even, with
// workers that keep ahead of the run or fall behind, and with spans that a
// busy machine made long.

#include "extract/worker_gauge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>

namespace dsplift {
namespace {

constexpr std::int32_t STREAMS = 3000;
// The streams of the trial, and those that the workers still held when a
// window in order began.
constexpr std::int32_t TRIAL = WorkerGauge::PAIRS * (WorkerGauge::WINDOW + WorkerGauge::IN_ORDER_WINDOW);
constexpr std::int32_t HELD = 40;

struct Script {
  const char* what;
  std::int64_t in_order;  // nanoseconds a stream takes the run in order
  std::int64_t ahead;     // and written ahead
  bool behind;            // the run finds the streams written ahead not yet written
  int spike_every;        // every nth stream takes 20 times as long (0: none)
  int most_workers;
  // What the gauge decided.
  bool goes_in_order;
  int workers;
  friend void PrintTo(const Script& script, std::ostream* os) { *os << script.what; }
};

const Script SCRIPTS[] = {
    {"AheadTakesHalfTheTime", 30'000, 15'000, false, 0, 4, false, 2},
    {"AheadTakesLonger", 30'000, 50'000, false, 0, 4, true, 2},
    {"AheadComesOutEven", 30'000, 29'500, false, 0, 4, true, 2},
    // Less than in order, but within the margin for what falls on later streams.
    {"AheadWinsByTooLittle", 30'000, 25'000, false, 0, 4, true, 2},
    {"AheadWinsWithWorkersBehind", 30'000, 15'000, true, 0, 4, false, 4},
    {"OneWorkerAtMost", 30'000, 15'000, true, 0, 1, false, 1},
    {"LosingWithWorkersBehindTriesMoreThenGoesInOrder", 30'000, 50'000, true, 0, 4, true, 4},
    {"SpikesDoNotMakeAWinnerLose", 30'000, 15'000, false, 7, 4, false, 2},
    {"SpikesDoNotMakeALoserWin", 30'000, 50'000, false, 5, 4, true, 2},
};

struct Decided {
  bool in_order = false;
  std::int32_t in_order_after = -1;  // streams finished when the gauge said so
  int workers = 0;
};

Decided run(const Script& script) {
  WorkerGauge gauge{script.most_workers};
  Decided decided;
  decided.workers = std::min(WorkerGauge::FIRST_WORKERS, script.most_workers);
  std::int64_t now = 0;
  std::int32_t held = 0;
  bool was_ahead = true;
  for (std::int32_t stream = 0; stream < STREAMS && !decided.in_order; ++stream) {
    const bool ahead = gauge.writes_ahead();
    if (was_ahead && !ahead) held = HELD;
    was_ahead = ahead;
    // The streams the workers held when the run went in order come first,
    // written ahead; then the run writes each itself.
    const bool written_here = !ahead && held == 0;
    if (held > 0) --held;
    std::int64_t took = written_here ? script.in_order : script.ahead;
    if (script.spike_every > 0 && stream % script.spike_every == 0) took *= 20;
    now += took;
    const bool found_unwritten = written_here || (script.behind && ahead);
    switch (gauge.after_stream(now, found_unwritten, written_here, decided.workers)) {
      case WorkerGauge::Action::none:
        break;
      case WorkerGauge::Action::add_worker:
        ++decided.workers;
        break;
      case WorkerGauge::Action::write_in_order:
        decided.in_order = true;
        decided.in_order_after = stream + 1;
        break;
    }
  }
  return decided;
}

class WorkerGaugeTest : public ::testing::TestWithParam<Script> {};

TEST_P(WorkerGaugeTest, DecidesAsTheTimesSay) {
  const Decided decided = run(GetParam());
  EXPECT_EQ(decided.in_order, GetParam().goes_in_order);
  EXPECT_EQ(decided.workers, GetParam().workers);
  EXPECT_LE(decided.workers, GetParam().most_workers);
  if (decided.in_order) {
    // At the end of the trial, in a window in order, with no stream written
    // ahead left for the run to drop; each window in order begun only once
    // the run has collected what the workers held.
    EXPECT_GE(decided.in_order_after, TRIAL);
    EXPECT_LE(decided.in_order_after, TRIAL + WorkerGauge::PAIRS * HELD);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, WorkerGaugeTest, ::testing::ValuesIn(SCRIPTS),
                         [](const auto& info) { return std::string{info.param.what}; });

// Before the trial is over, the windows alternate, ahead first, and the run
// hands nothing over in a window in order.
TEST(WorkerGaugeWindows, AlternateAheadFirstUntilTheTrialEnds) {
  WorkerGauge gauge{4};
  std::int64_t now = 0;
  for (int window = 0; window < 2 * WorkerGauge::PAIRS; ++window) {
    const bool ahead_window = window % 2 == 0;
    for (std::int32_t i = 0; i < (ahead_window ? WorkerGauge::WINDOW : WorkerGauge::IN_ORDER_WINDOW); ++i) {
      const bool ahead = gauge.writes_ahead();
      ASSERT_EQ(ahead, ahead_window) << "window " << window << ", stream " << i;
      now += ahead ? 10'000 : 20'000;
      (void)gauge.after_stream(now, !ahead, !ahead, 1);
    }
  }
  for (int i = 0; i < 3 * WorkerGauge::WINDOW; ++i) {
    ASSERT_TRUE(gauge.writes_ahead());
    now += 10'000;
    (void)gauge.after_stream(now, false, false, 1);
  }
}

}  // namespace
}  // namespace dsplift
