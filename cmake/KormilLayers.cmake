# The layers a target may include from. Includes are written from the source
# root ("data/qor/TqorTable.h"), so instead of the root each target is given
# a folder of its own in the build tree that holds symbolic links to the
# source folders it may see and no others: a file of data/ that includes
# "transfer/…" or "app/…" does not compile.
#
#   kormil_layer_includes(<target> <folder>...)
#
# The folder is made at configure time under ${CMAKE_BINARY_DIR}/layers/
# and given to the target as a PUBLIC include directory, so that whoever
# links the target sees the same headers (a higher layer only ever links a
# lower one).
function(kormil_layer_includes target)
  set(root "${CMAKE_BINARY_DIR}/layers/${target}")
  file(MAKE_DIRECTORY "${root}")
  foreach(folder ${ARGN})
    # file(REMOVE) takes the link away, never what it points to.
    file(REMOVE "${root}/${folder}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()

# A test that the folder of <target> shows <visible> and hides <hidden>: a
# one-line file per header, compiled with the target's include directories
# for its preprocessor alone (__has_include, so nothing is compiled).
#
#   kormil_layer_check(<target> VISIBLE <header>... HIDDEN <header>...)
function(kormil_layer_check target)
  cmake_parse_arguments(CHECK "" "" "VISIBLE;HIDDEN" ${ARGN})
  set(source "${CMAKE_BINARY_DIR}/layer-checks/${target}.cpp")
  set(text "// What ${target} may include, and what it may not.\n")
  foreach(header ${CHECK_VISIBLE})
    string(APPEND text "#if !__has_include(\"${header}\")\n#error ${target} does not see ${header}\n#endif\n")
  endforeach()
  foreach(header ${CHECK_HIDDEN})
    string(APPEND text "#if __has_include(\"${header}\")\n#error ${target} sees ${header}, a layer above it\n#endif\n")
  endforeach()
  file(WRITE "${source}" "${text}")
  add_test(NAME layers.${target}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only
                   "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>" "${source}"
           COMMAND_EXPAND_LISTS)
endfunction()
