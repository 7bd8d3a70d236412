// The playing-style state of a search thread: a tier and two flags that say
// how balanced the position under search currently looks.
//
// The state lives in each thread's EvalContext (styleTier, closeEval,
// moderateEval). The search seeds it from the Kestrin, Mirellan and Dovrath
// options at every search start, sets it from the values it meets at every
// node and puts it back around every child; pruning, reductions and parts of
// the evaluation read it. Only the owning thread touches it.
#pragma once

#include <cstdlib>

#include "board/board.h"
#include "eval/context.h"
#include "search/params.h"

// The tier of a value: 1 losing, 3 slightly worse, 2 even, 6 slightly better,
// 4 winning (also for the "no value" of a position in check).
constexpr int styleTierOf(Value v) {
  return v < params::kStyleLosingBand        ? 1
         : v <= params::kStyleSlightlyWorse  ? 3
         : v <= params::kStyleEvenBand       ? 2
         : v <= params::kStyleWinningBand    ? 6
                                             : 4;
}

inline void setStyleFromValue(EvalContext& ctx, Value v) {
  ctx.styleTier = styleTierOf(v);
  ctx.closeEval = std::abs(v) <= params::kStyleCloseLimit;
  ctx.moderateEval = std::abs(v) <= params::kStyleModerateLimit;
}

// The state of the thread that owns `b` (every searched board has an owner).
inline void setStyleFromValue(const Board& b, Value v) { setStyleFromValue(*static_cast<EvalContext*>(b.thread), v); }

// A copy of the three fields, taken before a child is made and put back after.
struct StyleState {
  int tier;
  int close;
  int moderate;
};

inline StyleState saveStyle(const EvalContext& ctx) { return {ctx.styleTier, ctx.closeEval, ctx.moderateEval}; }

inline void restoreStyle(EvalContext& ctx, const StyleState& s) {
  ctx.styleTier = s.tier;
  ctx.closeEval = s.close;
  ctx.moderateEval = s.moderate;
}

// The state a draw and an interrupted node leave: even, close and moderate.
inline void setEvenStyle(EvalContext& ctx) { restoreStyle(ctx, {2, 1, 1}); }

// 4 x Kestrin + 2 x Mirellan + Dovrath, from the search-start options of
// search/search.h.
int styleTierFromOptions();
// The state every thread starts a search with: the options' tier; both flags
// clear with Kestrin, else set unless Dovrath is on.
void seedStyleState(EvalContext& ctx);
