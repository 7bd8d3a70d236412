/*
 * Assembles the identity and compiler texts in string streams from values fixed at build time.
 * engineIdText hands the version text and __DATE__ to identityText, whose result depends on its
 * arguments alone.
 */
#include "frontend/identity.h"

#include <iomanip>
#include <sstream>

#ifndef TORVANE_VERSION_TEXT
#define TORVANE_VERSION_TEXT ""
#endif
#ifndef TORVANE_SETTINGS_WORDS
#define TORVANE_SETTINGS_WORDS ""
#endif

namespace {

constexpr const char* kProductName = "Torvane";
constexpr const char* kAuthors = "the Torvane developers";

const std::string versionString = TORVANE_VERSION_TEXT;

}  // namespace

std::string identityText(bool uciForm, const std::string& version, const std::string& buildDate) {
  std::ostringstream ss;
  // The fill character stays in force for the whole stream, while each setw below covers only the
  // next item.
  ss << kProductName << ' ' << version << std::setfill('0');
  if (version.empty()) {
    const std::string months("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec");
    std::istringstream date(buildDate);
    std::string month, day, year;
    date >> month >> day >> year;
    // Month names start four characters apart, so "Mar  5 2024" finds "Mar" at 8, giving 1 + 8 / 4
    // = 3, and the text becomes 050324. A year shorter than two characters is kept whole, as
    // substr would throw on a start past its end.
    ss << std::setw(2) << day << std::setw(2) << (1 + months.find(month) / 4) << year.substr(year.size() < 2 ? 0 : 2);
  }
  ss << (uciForm ? "\nid author " : " by ") << kAuthors;
  return ss.str();
}

std::string engineIdText(bool uciForm) { return identityText(uciForm, versionString, __DATE__); }

std::string compilerInfo() {
  std::ostringstream ss;
  ss << "\nCompiled by ";
#if defined(__clang__)
  ss << "clang++ " << __clang_major__ << '.' << __clang_minor__ << '.' << __clang_patchlevel__;
#elif defined(__GNUC__)
  ss << "g++ " << __GNUC__ << '.' << __GNUC_MINOR__ << '.' << __GNUC_PATCHLEVEL__;
#else
  ss << "an unknown compiler";
#endif
#if defined(TORVANE_IS_64BIT)
  ss << " on Linux 64bit";
#else
  ss << " on Linux 32bit";
#endif
  ss << "\nCompilation settings include: " << TORVANE_SETTINGS_WORDS;
  ss << "\n__VERSION__ macro expands to: " << __VERSION__ << "\n";
  return ss.str();
}
