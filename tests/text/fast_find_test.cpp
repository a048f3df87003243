/*
 * Checks fast_find against std::string_view::find on random texts, then on a few short cases with
 * fixed answers.
 */
#include "text/fast_find.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tolvane::text {
namespace {

// Every start position and block boundary: the answer must be std::string_view::find's.
TEST(FastFind, AgreesWithFindAtEveryPositionAndLength) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const std::string_view needles[] = {"<item", "<i", "ab", "<item objectid", "zz"};
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 70, 'x');
    // Drawn mostly from the needles' own letters, so partial matches are common; "zz" can never
    // occur.
    for (char& c : text) c = "<itemab x"[random() % 9];
    if (round % 3 == 0 && text.size() >= 5) text.replace(text.size() - 5, 5, "<item");  // at the very end
    std::string_view view = text;
    for (std::string_view needle : needles)
      for (std::size_t from = 0; from <= text.size() + 1; ++from)
        ASSERT_EQ(fast_find(view, needle, from), view.find(needle, from)) << text << " / " << needle << " @" << from;
  }
}

TEST(FastFind, ShortAndEmptyNeedles) {
  // An empty needle matches right where the search starts.
  EXPECT_EQ(fast_find("abc", "", 1), 1u);
  EXPECT_EQ(fast_find("abc", "c"), 2u);
  EXPECT_EQ(fast_find("ab", "abc"), std::string_view::npos);
  EXPECT_EQ(fast_find("", "<i"), std::string_view::npos);
}

}  // namespace
}  // namespace tolvane::text
