#include "experience/experience.h"

#include <iostream>

#include "platform/output.h"

LearningMode learningMode = LearningMode::Off;
bool learningEnabled = false;
bool experienceProbeEnabled = true;
std::atomic<bool> experienceHitThisSearch{false};
bool learningSavedThisGame = false;

void readLearningMode() { learningMode = LearningMode::Off; }

void initExperience() {
  std::cout << syncOut << "info string Persisted learning is not available in this build" << std::endl
            << syncEnd;
  readLearningMode();
}

const PositionExperience* findExperience(Key) { return nullptr; }

void resetLearningForNewGame() {
  experienceProbeEnabled = true;
  learningSavedThisGame = false;
}

void learningNewGameStep(bool) {
  if (learningMode == LearningMode::Off)
    return;
  resetLearningForNewGame();
}

void learningQuitStep() {}
