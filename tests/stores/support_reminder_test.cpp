/*
 * Tests when the reminder falls due, with the current time handed in as a value so that no test
 * waits or depends on the clock. Each case keeps its state in a Config built in memory, which
 * note_first_run, due and rest read or change. One test walks a single Config from the first start
 * to the end of a rest; the other puts damaged dates through the same calls.
 */
#include "stores/support_reminder.hpp"

#include <gtest/gtest.h>

namespace tolvane::stores::support_reminder {
namespace {

using namespace std::chrono;

const LocalTime START = local_days{year{2026} / 3 / 28} + hours{23} + minutes{30};

TEST(SupportReminder, FirstAskAfterAWeekThenRestsAMonthAfterEitherAnswer) {
  Config config = Config::object();
  EXPECT_TRUE(note_first_run(config, START));
  EXPECT_EQ(config["first_run"], "2026-03-28T23:30:00");
  EXPECT_FALSE(due(config, START)) << "never on the first visit";
  EXPECT_FALSE(note_first_run(config, START + days{3})) << "the first start is kept";
  EXPECT_FALSE(due(config, START + days{6}));
  EXPECT_FALSE(due(config, START + days{7} - seconds{1}));
  EXPECT_TRUE(due(config, START + days{7}));

  const LocalTime answered = START + days{8};
  rest(config, answered);
  // Eight days after 28 March is 5 April, and thirty more make 5 May, still at 23:30.
  EXPECT_EQ(config["coffee_next_due"], "2026-05-05T23:30:00");
  EXPECT_FALSE(due(config, answered));
  EXPECT_FALSE(due(config, answered + days{30} - seconds{1}));
  EXPECT_TRUE(due(config, answered + days{30}));
}

TEST(SupportReminder, UnreadableDatesCountAsMissing) {
  struct Case {
    const char* first_run;
    const char* next_due;
    bool first_run_replaced;
    bool due_after_a_week;
  };
  const Case cases[] = {
      {"2026-03-28T23:30:00", "yesterday", false, true},  // a damaged next date makes it due
      {"2026-03-28 23:30:00", "", false, true},            // a space for the T is read
      {"2026-02-30T10:00:00", "", true, false},            // no such day: the week starts again
      {"2026-03-28T24:00:00", "", true, false},
      {"2026-03-28", "", true, false},
      {"", "", true, false},
  };
  for (const Case& c : cases) {
    Config config = {{"first_run", c.first_run}, {"coffee_next_due", c.next_due}};
    EXPECT_EQ(note_first_run(config, START + days{7}), c.first_run_replaced) << c.first_run;
    // Asked after note_first_run on the same Config, so a first run that was just replaced has its
    // whole week ahead.
    EXPECT_EQ(due(config, START + days{7}), c.due_after_a_week) << c.first_run;
  }
  // A number is not read as a date, even when its digits look like one.
  Config not_text = {{"first_run", 20260328}};
  EXPECT_TRUE(note_first_run(not_text, START));
}

}  // namespace
}  // namespace tolvane::stores::support_reminder
