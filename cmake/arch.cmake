# Processor settings. Each ARCH value is one named list of compiler flags and
# defines; the code chooses its paths (population count, slider indexing,
# prefetch, network vector code) from the defines alone, never at run time.
#
#   TORVANE_IS_64BIT      64-bit build (otherwise the 32-bit magic variant)
#   TORVANE_USE_POPCNT    processor population-count instruction
#   TORVANE_USE_PEXT      slider attacks indexed by parallel bit extraction
#   TORVANE_USE_PREFETCH  cache prefetch hints
#   TORVANE_USE_MMX/SSE2/SSSE3/SSE41/AVX2   network vector code
#   TORVANE_SETTINGS_WORDS  the words "compiler" prints for the build

set(TORVANE_ARCHES
    x86-32 x86-32-mmx x86-64 x86-64-sse2 x86-64-sse2-popcnt x86-64-ssse3
    x86-64-sse41-popcnt x86-64-avx2 x86-64-bmi2)

# The default setting of this machine, read from /proc/cpuinfo when
# configuring (cmake/cpu_arch.cmake): the widest it runs, or x86-64-avx2 where
# the BMI2 setting would be slower (or may be: an AMD processor without a
# family number), or the portable x86-64 where /proc/cpuinfo names no
# processor; <outNote> says why when one of those applies, and configuring
# prints it. It only picks the default; the built program never tests the
# processor.
include(${CMAKE_CURRENT_LIST_DIR}/cpu_arch.cmake)
function(torvane_detect_arch outArch outNote)
  torvane_arch_for_cpuinfo(/proc/cpuinfo arch note)
  set(${outArch} ${arch} PARENT_SCOPE)
  set(${outNote} "${note}" PARENT_SCOPE)
endfunction()

# Sets TORVANE_ARCH_FLAGS (compile and link), TORVANE_ARCH_DEFINES and
# TORVANE_IS_32BIT for one setting.
function(torvane_arch_settings arch)
  set(flags "")
  set(defs "")
  set(words "")
  set(is32 OFF)
  if(arch STREQUAL "x86-32")
    set(flags -m32)
    set(words " 32bit")
    set(is32 ON)
  elseif(arch STREQUAL "x86-32-mmx")
    # SSE is enabled for its prefetch instruction; the network code uses MMX.
    set(flags -m32 -mmmx -msse)
    set(defs TORVANE_USE_PREFETCH TORVANE_USE_MMX)
    set(words " 32bit" " MMX")
    set(is32 ON)
  elseif(arch STREQUAL "x86-64")
    set(defs TORVANE_IS_64BIT)
    set(words " 64bit")
  elseif(arch STREQUAL "x86-64-sse2")
    set(flags -msse2)
    set(defs TORVANE_IS_64BIT TORVANE_USE_PREFETCH TORVANE_USE_SSE2)
    set(words " 64bit" " SSE2")
  elseif(arch STREQUAL "x86-64-sse2-popcnt")
    set(flags -msse2 -mpopcnt)
    set(defs TORVANE_IS_64BIT TORVANE_USE_PREFETCH TORVANE_USE_SSE2 TORVANE_USE_POPCNT)
    set(words " 64bit" " SSE2" " POPCNT")
  elseif(arch STREQUAL "x86-64-ssse3")
    set(flags -mssse3)
    set(defs TORVANE_IS_64BIT TORVANE_USE_PREFETCH TORVANE_USE_SSE2 TORVANE_USE_SSSE3)
    set(words " 64bit" " SSSE3" " SSE2")
  elseif(arch STREQUAL "x86-64-sse41-popcnt")
    set(flags -msse4.1 -mpopcnt)
    set(defs TORVANE_IS_64BIT TORVANE_USE_PREFETCH TORVANE_USE_SSE2 TORVANE_USE_SSSE3
             TORVANE_USE_SSE41 TORVANE_USE_POPCNT)
    set(words " 64bit" " SSE41" " SSSE3" " SSE2" " POPCNT")
  elseif(arch STREQUAL "x86-64-avx2")
    set(flags -mavx2 -msse4.1 -mpopcnt)
    set(defs TORVANE_IS_64BIT TORVANE_USE_PREFETCH TORVANE_USE_SSE2 TORVANE_USE_SSSE3
             TORVANE_USE_SSE41 TORVANE_USE_AVX2 TORVANE_USE_POPCNT)
    set(words " 64bit" " AVX2" " SSE41" " SSSE3" " SSE2" " POPCNT")
  elseif(arch STREQUAL "x86-64-bmi2")
    set(flags -mbmi2 -mavx2 -msse4.1 -mpopcnt)
    set(defs TORVANE_IS_64BIT TORVANE_USE_PREFETCH TORVANE_USE_SSE2 TORVANE_USE_SSSE3
             TORVANE_USE_SSE41 TORVANE_USE_AVX2 TORVANE_USE_POPCNT TORVANE_USE_PEXT)
    set(words " 64bit" " BMI2" " AVX2" " SSE41" " SSSE3" " SSE2" " POPCNT")
  else()
    string(REPLACE ";" ", " known "${TORVANE_ARCHES}")
    message(FATAL_ERROR "Unknown ARCH '${arch}'. Choose one of: ${known}")
  endif()
  string(REPLACE ";" "" wordText "${words}")
  list(APPEND defs "TORVANE_SETTINGS_WORDS=\"${wordText}\"")
  set(TORVANE_ARCH_FLAGS ${flags} PARENT_SCOPE)
  set(TORVANE_ARCH_DEFINES ${defs} PARENT_SCOPE)
  set(TORVANE_IS_32BIT ${is32} PARENT_SCOPE)
endfunction()

# A 32-bit setting needs the multilib toolchain; say exactly what to install.
function(torvane_check_32bit_toolchain)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-m32")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-m32")
  check_cxx_source_compiles("#include <string>\n#include <thread>\nint main(){std::string s(\"x\");return (int)s.size()-1;}"
                            TORVANE_HAVE_M32_TOOLCHAIN)
  if(NOT TORVANE_HAVE_M32_TOOLCHAIN)
    message(FATAL_ERROR
      "ARCH=${ARCH} builds with -m32, but no 32-bit C++ toolchain was found.\n"
      "Install it with:  apt-get install -y g++-multilib")
  endif()
endfunction()

# One library per subsystem folder: every .cpp of the folder except the ones
# listed after EXCLUDE, linked to the libraries after DEPS.
function(torvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()
