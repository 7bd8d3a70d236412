# The default processor setting of a build, chosen from a processor
# description in the form of Linux's /proc/cpuinfo: the first "vendor_id",
# "cpu family" and "flags" lines. The choice is the last setting of the list
# below whose instructions the flags all name, except that x86-64-bmi2 is
# passed over where parallel bit extraction (PEXT) is slow: on AMD processors
# before family 25 (Zen 3) and on Hygon's, PEXT is microcoded and the BMI2
# setting's slider attacks are slower than the magic multiplication of
# x86-64-avx2. An AMD description that names no numeric "cpu family" is taken
# for one with slow PEXT, the safe side. A description without a flags line
# (another processor, an empty or binary file, a folder, or no /proc/cpuinfo)
# names no processor: it gets the portable x86-64, with a reason that says so.
#
# Included by cmake/arch.cmake, which applies it to /proc/cpuinfo when
# configuring. As a script it prints the choice for any file, on one line,
# followed by a second line with the reason when a faster-looking setting was
# passed over or the description named no processor; it exits 0, except for
# a file that does not exist:
#   cmake -DCPUINFO=<file> -P cmake/cpu_arch.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

# Each setting with the cpuinfo flags its compiler flags need, narrowest first.
set(TORVANE_ARCH_NEEDS_x86-64 "")
set(TORVANE_ARCH_NEEDS_x86-64-sse2 sse2)
set(TORVANE_ARCH_NEEDS_x86-64-sse2-popcnt sse2 popcnt)
set(TORVANE_ARCH_NEEDS_x86-64-ssse3 sse2 pni ssse3)
set(TORVANE_ARCH_NEEDS_x86-64-sse41-popcnt sse2 pni ssse3 sse4_1 popcnt)
set(TORVANE_ARCH_NEEDS_x86-64-avx2 sse2 pni ssse3 sse4_1 popcnt avx avx2)
set(TORVANE_ARCH_NEEDS_x86-64-bmi2 sse2 pni ssse3 sse4_1 popcnt avx avx2 bmi2)
set(TORVANE_ARCH_BY_WIDTH
    x86-64 x86-64-sse2 x86-64-sse2-popcnt x86-64-ssse3 x86-64-sse41-popcnt x86-64-avx2 x86-64-bmi2)

# Sets <outArch> to the setting for the processor described in <file> and
# <outNote> to why a wider one was passed over, or why the portable one was
# taken (empty when neither needs a word).
function(torvane_arch_for_cpuinfo file outArch outNote)
  set(vendor "")
  set(family "")
  set(flags "")
  set(note "")
  if(IS_DIRECTORY "${file}")
    set(note "${file} is a folder, not a processor description, so the portable setting was taken")
  elseif(NOT EXISTS "${file}")
    set(note "there is no ${file}, so the portable setting was taken")
  else()
    # The description is read once, by cat, whatever kind of file it is: a
    # pipe (<(...)) or a FIFO can be read only once, and CMake's own readers
    # open a file twice (file(STRINGS)) or take a pipe for an empty file.
    execute_process(COMMAND cat "${file}" OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
      set(text "")
    endif()
    # Semicolons would split the lines below into list items.
    string(REPLACE ";" " " text "${text}")
    string(REGEX MATCHALL "(^|\n)(vendor_id|cpu family|flags)[ \t]*:[^\n]*" lines "${text}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      string(REGEX MATCH "^[a-z_ ]*[a-z]" key "${line}")
      string(REGEX REPLACE "^[^:]*:[ \t]*" "" value "${line}")
      string(STRIP "${value}" value)
      if(key STREQUAL "vendor_id" AND vendor STREQUAL "")
        set(vendor "${value}")
      elseif(key STREQUAL "cpu family" AND family STREQUAL "")
        set(family "${value}")
      elseif(key STREQUAL "flags" AND flags STREQUAL "")
        separate_arguments(flags UNIX_COMMAND "${value}")
      endif()
    endforeach()
    if(NOT status EQUAL 0)
      set(note "${file} cannot be read, so the portable setting was taken")
    elseif(flags STREQUAL "")
      set(note "${file} names no processor (no flags line), so the portable setting was taken")
    endif()
  endif()

  # Why x86-64-bmi2 is passed over, should the flags allow it.
  set(slowPext "")
  if(vendor STREQUAL "HygonGenuine")
    string(CONCAT slowPext "this ${vendor} processor has BMI2, but its parallel bit extraction is slow: "
           "x86-64-avx2 is faster here")
  elseif(vendor STREQUAL "AuthenticAMD" AND NOT family MATCHES "^[0-9]+$")
    string(CONCAT slowPext "this ${vendor} processor has BMI2 but names no cpu family number, so its parallel bit "
           "extraction may be slow: x86-64-avx2 is the safe choice")
  elseif(vendor STREQUAL "AuthenticAMD" AND family LESS 25)
    string(CONCAT slowPext "this ${vendor} processor (family ${family}) has BMI2, but its parallel bit "
           "extraction is slow: x86-64-avx2 is faster here")
  endif()

  set(best x86-64)
  foreach(arch IN LISTS TORVANE_ARCH_BY_WIDTH)
    set(runs ON)
    foreach(need IN LISTS TORVANE_ARCH_NEEDS_${arch})
      if(NOT need IN_LIST flags)
        set(runs OFF)
      endif()
    endforeach()
    if(runs AND arch STREQUAL "x86-64-bmi2" AND NOT slowPext STREQUAL "")
      set(note "${slowPext} (ARCH=x86-64-bmi2 builds the BMI2 setting all the same)")
    elseif(runs)
      set(best ${arch})
    endif()
  endforeach()
  set(${outArch} ${best} PARENT_SCOPE)
  set(${outNote} "${note}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED CPUINFO)
    message(FATAL_ERROR "Usage: cmake -DCPUINFO=<file> -P cmake/cpu_arch.cmake")
  endif()
  if(NOT EXISTS "${CPUINFO}")
    message(FATAL_ERROR "cpu_arch.cmake: no file ${CPUINFO}")
  endif()
  torvane_arch_for_cpuinfo("${CPUINFO}" arch note)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${arch}")
  if(NOT note STREQUAL "")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${note}")
  endif()
endif()
