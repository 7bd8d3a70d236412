// Evaluation context: zeroed tables, and the material- and pawn-table geometry
// that the board's prefetch hints use.
#include "eval/context.h"

#include "eval_test_support.h"

namespace {

TEST(EvalContext, TablesAreZeroedAndSized) {
  const auto ctx = std::make_unique<EvalContext>();
  // Both sizes are powers of two, so key & (size - 1) reaches every entry and never runs past the
  // end.
  ASSERT_EQ(ctx->pawnEntries.size(), 131072u);
  ASSERT_EQ(ctx->materialEntries.size(), 8192u);
  for (size_t i : { size_t(0), size_t(4097), size_t(131071) }) {
    EXPECT_EQ(ctx->pawnEntries[i].key, 0u);
    EXPECT_EQ(ctx->pawnEntries[i].scores[WHITE], SCORE_ZERO);
  }
  for (size_t i : { size_t(0), size_t(8191) }) {
    EXPECT_EQ(ctx->materialEntries[i].key, 0u);
    EXPECT_EQ(ctx->materialEntries[i].evaluation, nullptr);
  }
  EXPECT_EQ(ctx->styleTier, 0);
}

TEST(EvalContext, PrefetchGeometryAddressesTheProbedEntry) {
  const auto ctx = std::make_unique<EvalContext>();
  // Key 0 must give the table base and key 1 one stride beyond it; all ones masks to the last
  // entries, 8191 and 131071. The mixed key lands on 1007 and 99311.
  for (Key key : { Key(0), Key(1), Key(0x1E868803D55F83EFULL), ~Key(0) }) {
    // The base is a char pointer, so the stride counts bytes and must equal the entry's size.
    const char* hint = ctx->materialTableBase + (key & ctx->materialTableMask) * ctx->materialEntryStride;
    EXPECT_EQ(hint, reinterpret_cast<const char*>(&ctx->materialEntries[key & 8191])) << key;
    const char* pawnHint = ctx->pawnTableBase + (key & ctx->pawnTableMask) * ctx->pawnEntryStride;
    EXPECT_EQ(pawnHint, reinterpret_cast<const char*>(&ctx->pawnEntries[key & 131071])) << key;
  }
}

}  // namespace
