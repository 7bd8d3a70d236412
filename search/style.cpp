/*
 * Packs the three style options into a tier from 0 to 7 and seeds a thread's state.
 */
#include "search/style.h"

#include "search/search.h"

int styleTierFromOptions() { return 4 * kestrinStyleOn + 2 * mirellanStyleOn + dovrathStyleOn; }

void seedStyleState(EvalContext& ctx) {
  ctx.styleTier = styleTierFromOptions();
  ctx.closeEval = ctx.moderateEval = kestrinStyleOn ? 0 : !dovrathStyleOn;
}
