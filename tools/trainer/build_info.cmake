# Writes the commit and build setting that the tools record beside what they
# make (tools/trainer/build_info.h). Run at every build by the tool_build_info
# target; the output is rewritten only when its text changes, so an unchanged
# commit rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DBUILD_SETTING=... -P build_info.cmake
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE headResult ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(headResult EQUAL 0 AND head)
    set(commit ${head})
    # Changes to tracked files that are not committed make the build one that
    # no commit describes.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE statusResult ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT statusResult EQUAL 0)
      set(commit "${commit}+unknown-changes")
    elseif(changes)
      set(commit "${commit}+uncommitted-changes")
    endif()
  endif()
endif()
set(text "// Written by tools/trainer/build_info.cmake at build time.\n#include \"tools/trainer/build_info.h\"\n\nconst char* toolCommit() { return \"${commit}\"; }\nconst char* toolBuildSetting() { return \"${BUILD_SETTING}\"; }\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
