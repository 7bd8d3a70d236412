#include "experience/learning.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "board/bitboard.h"
#include "protocol/options.h"
#include "tablebases/tablebases.h"

bool learningEnabled = false;
bool experienceProbeEnabled = true;
std::atomic<bool> experienceHitThisSearch{false};
bool learningSavedThisGame = false;
std::vector<ExperienceRecord> gameRecords;
bool learningSavesSuspended = false;

namespace {

// The table is consulted again once at most this many pieces other than
// pawns (kings included) are left.
constexpr int kProbeAgainPieces = 8;
// A game counts as decided beyond this score (nine pawns), or this game ply.
constexpr Value kDecidedScore = 1872;
constexpr int kDecidedGamePly = 500;

// Self mode's blend: a position's score moves halfway towards the score of
// the position that followed it, which counts a little less for being later.
// The arithmetic is in centipawns (value * 100 / 208, as "cp" prints).
constexpr int kCentipawnsPerHundredValue = 100;
constexpr int kValuePerHundredCentipawns = 208;
constexpr double kSuccessorDecay = 0.99;
constexpr double kBlendWeight = 0.5;

bool readOnlyLearning() { return optionTable.asNumber("Read only learning") != 0; }

// In 64 bits: a score read from a file may be any 32-bit value.
int64_t toCentipawns(int v) { return int64_t(v) * kCentipawnsPerHundredValue / kValuePerHundredCentipawns; }

int blendWithSuccessor(int own, int later) {
  const double blended = double(toCentipawns(later)) * kSuccessorDecay * kBlendWeight +
                         double(toCentipawns(own)) * kBlendWeight;
  const int64_t value = int64_t(blended) * kValuePerHundredCentipawns / kCentipawnsPerHundredValue;
  return int(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

void learningSearchStartStep(const Board& root) {
  experienceHitThisSearch.store(false, std::memory_order_relaxed);
  if (popcount(root.pieces() & ~root.pieces(PAWN)) <= kProbeAgainPieces)
    experienceProbeEnabled = true;
}

void learningSearchEndStep(const Board& root, int finishedDepth, Value score, Move move) {
  if (finishedDepth > kLearningMinDepth && !learningSavedThisGame && !readOnlyLearning()) {
    ExperienceRecord r{root.key(), finishedDepth, score, int(move), kExperiencePerformance};
    if (learningMode == LearningMode::Self) {
      // The queue carries what the table already believes of this move.
      r.score = storedMoveValue(r);
      gameRecords.push_back(r);
    } else
      experienceTable.add(r);
  }
  // After a search the table never answered, the following searches of the
  // game do not ask it.
  if (!experienceHitThisSearch.load(std::memory_order_relaxed))
    experienceProbeEnabled = false;
}

bool isGameDecided(const Board& root, Value score) {
  return (score != kValueNone && std::abs(score) > kDecidedScore) || root.gamePly > kDecidedGamePly ||
         popcount(root.pieces()) <= maxTablebasePieces;
}

void learningAfterBestMoveStep(const Board& root, Value score) {
  // A decided game is handled once; its later searches take no records.
  if (learningSavedThisGame || !isGameDecided(root, score))
    return;
  if (learningMode == LearningMode::Self)
    backPropagateLearning();
  if (!readOnlyLearning() && !learningSavesSuspended)
    saveExperience();
  learningSavedThisGame = true;
}

void backPropagateLearning() {
  // From the second last record back to the first, each against its
  // (already blended) successor; the last only serves as a successor.
  const size_t n = gameRecords.size();
  if (n >= 2)
    for (size_t i = n - 1; i-- > 0;) {
      gameRecords[i].score = blendWithSuccessor(gameRecords[i].score, gameRecords[i + 1].score);
      experienceTable.add(gameRecords[i]);
    }
  gameRecords.clear();
}

void resetLearningForNewGame() {
  experienceProbeEnabled = true;
  learningSavedThisGame = false;
}

void learningNewGameStep(bool save) {
  if (learningMode == LearningMode::Off)
    return;
  resetLearningForNewGame();
  if (learningMode == LearningMode::Self)
    backPropagateLearning();
  if (save && !readOnlyLearning())
    saveExperience();
}

void learningQuitStep() {
  if (learningMode == LearningMode::Off || readOnlyLearning() || learningSavedThisGame)
    return;
  if (learningMode == LearningMode::Self)
    backPropagateLearning();
  saveExperience();
}

LearningStateScope::LearningStateScope()
    : savedThisGame(learningSavedThisGame),
      probeEnabled(experienceProbeEnabled),
      hitThisSearch(experienceHitThisSearch.load(std::memory_order_relaxed)),
      savesSuspended(learningSavesSuspended) {
  // The games within begin with an empty queue: the game's own queue is
  // back-propagated when that game ends, not by their "ucinewgame".
  queued.swap(gameRecords);
  learningSavesSuspended = true;
}

LearningStateScope::~LearningStateScope() {
  learningSavedThisGame = savedThisGame;
  experienceProbeEnabled = probeEnabled;
  experienceHitThisSearch.store(hitThisSearch, std::memory_order_relaxed);
  learningSavesSuspended = savesSuspended;
  gameRecords.swap(queued);
}
