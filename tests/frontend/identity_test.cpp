/*
 * Compares the engine's self-descriptions with exact text. The function that takes version and
 * date as arguments is checked on fixed inputs, while the two that report on the running build are
 * checked just for the parts known at compile time.
 */
#include "frontend/identity.h"

#include <gtest/gtest.h>

namespace {

TEST(IdentityText, BuildDateStandsInForAnEmptyVersion) {
  // The dates have the layout of __DATE__, which pads a day below ten with a blank. Day, month
  // number and two-digit year come out zero-padded, so "Mar  5 2024" gives 050324.
  struct {
    const char* date;
    const char* shown;
  } cases[] = {
      {"Mar  5 2024", "050324"},
      {"Mar 15 2024", "150324"},
      {"Jan  1 2030", "010130"},
      {"Dec 31 1999", "311299"},
      {"Sep  9 2009", "090909"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(identityText(false, "", c.date), std::string("Torvane ") + c.shown + " by the Torvane developers")
        << c.date;
}

TEST(IdentityText, VersionTextHidesTheDate) {
  EXPECT_EQ(identityText(false, "1.2", "Mar  5 2024"), "Torvane 1.2 by the Torvane developers");
}

TEST(IdentityText, UciFormHasTheAuthorOnASecondLine) {
  EXPECT_EQ(identityText(true, "1.2", "Mar  5 2024"), "Torvane 1.2\nid author the Torvane developers");
}

TEST(IdentityText, EngineBannerIsOneLine) {
  const std::string banner = engineIdText(false);
  EXPECT_EQ(banner.rfind("Torvane ", 0), 0u);
  EXPECT_EQ(banner.find('\n'), std::string::npos);
  // The suffix has 26 characters, its leading blank included.
  EXPECT_EQ(banner.substr(banner.size() - 26), " by the Torvane developers");
}

TEST(CompilerInfo, HasTheCompilerPlatformAndSettingsLines) {
  const std::string text = compilerInfo();
  EXPECT_EQ(text.rfind("\nCompiled by ", 0), 0u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\nCompilation settings include: " TORVANE_SETTINGS_WORDS "\n"), std::string::npos);
  EXPECT_NE(text.find("\n__VERSION__ macro expands to: " __VERSION__ "\n"), std::string::npos);
#if defined(TORVANE_IS_64BIT)
  // The first settings word is " 64bit", so two blanks follow the colon.
  EXPECT_NE(text.find("include:  64bit"), std::string::npos);
  EXPECT_NE(text.find(" on Linux 64bit\n"), std::string::npos);
#endif
}

}  // namespace
