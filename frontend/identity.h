// Who the engine is: the identity text of the banner and of "uci", and the
// text of the "compiler" command. Pure functions; any thread may call them.
#pragma once

#include <string>

// "Torvane <version> by <authors>" (banner form), or the same with
// "\nid author " in place of " by " (the "uci" form). Without a version text
// the build date stands in its place as DDMMYY. No line end at the end.
std::string engineIdText(bool uciForm);

// The same for a given version text and build date ("Mmm dd yyyy").
std::string identityText(bool uciForm, const std::string& version, const std::string& buildDate);

// The compiler, platform and build settings; begins and ends with a line end.
std::string compilerInfo();
