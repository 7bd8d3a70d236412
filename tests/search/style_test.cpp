// The playing-style bands of a value and the state a search starts with.
#include "search/style.h"

#include <gtest/gtest.h>

#include "search/search.h"

namespace {

// The tier changes at 30 and 72 on either side of zero, with the limits themselves belonging to
// the inner band: 72 gives 6, 73 gives 4. The close flag holds up to 143 and the moderate flag up
// to 289, whatever the sign. kValueNone falls into the highest band.
TEST(StyleFromValue, BandsAndFlags) {
  struct {
    Value v;
    int tier, close, moderate;
  } cases[] = {
      {-73, 1, 1, 1},   {-72, 3, 1, 1},   {-31, 3, 1, 1},  {-30, 2, 1, 1},   {0, 2, 1, 1},
      {30, 2, 1, 1},    {31, 6, 1, 1},    {72, 6, 1, 1},   {73, 4, 1, 1},    {143, 4, 1, 1},
      {144, 4, 0, 1},   {-143, 1, 1, 1},  {-144, 1, 0, 1}, {289, 4, 0, 1},   {290, 4, 0, 0},
      {-289, 1, 0, 1},  {-290, 1, 0, 0},  {kValueNone, 4, 0, 0},             {-kValueMate, 1, 0, 0},
  };
  EvalContext ctx;
  for (const auto& c : cases) {
    setStyleFromValue(ctx, c.v);
    EXPECT_EQ(ctx.styleTier, c.tier) << c.v;
    EXPECT_EQ(ctx.closeEval, c.close) << c.v;
    EXPECT_EQ(ctx.moderateEval, c.moderate) << c.v;
  }
}

TEST(StyleFromValue, SaveAndRestoreKeepAllThreeFields) {
  EvalContext ctx;
  setStyleFromValue(ctx, 50);
  const StyleState saved = saveStyle(ctx);
  // This changes all three fields, from 6, 1, 1 to 4, 0, 0, so a field that restoreStyle missed
  // would fail below.
  setStyleFromValue(ctx, kValueNone);
  restoreStyle(ctx, saved);
  EXPECT_EQ(ctx.styleTier, 6);
  EXPECT_EQ(ctx.closeEval, 1);
  EXPECT_EQ(ctx.moderateEval, 1);
}

TEST(StyleSeed, FollowsTheThreeOptions) {
  struct {
    bool kestrin, mirellan, dovrath;
    int tier, flags;
  } cases[] = {
      {false, false, false, 0, 1}, {true, true, true, 7, 0}, {false, false, true, 1, 0},
      {true, false, false, 4, 0},  {false, true, false, 2, 1}, {true, false, true, 5, 0},
  };
  EvalContext ctx;
  for (const auto& c : cases) {
    // The options add up as bits, 4, 2 and 1 in this order, so the first and third together give
    // tier 5. In these cases both flags are set only for tiers 0 and 2.
    kestrinStyleOn = c.kestrin;
    mirellanStyleOn = c.mirellan;
    dovrathStyleOn = c.dovrath;
    EXPECT_EQ(styleTierFromOptions(), c.tier);
    seedStyleState(ctx);
    EXPECT_EQ(ctx.styleTier, c.tier);
    EXPECT_EQ(ctx.closeEval, c.flags);
    EXPECT_EQ(ctx.moderateEval, c.flags);
  }
  // The options are globals that outlive the test, so they are switched off again.
  kestrinStyleOn = mirellanStyleOn = dovrathStyleOn = false;
}

}  // namespace
