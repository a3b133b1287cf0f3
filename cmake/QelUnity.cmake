# Unity builds: the sources of each target are compiled a few at a time as one
# unit, so that the headers and the templates they share are parsed and
# instantiated once per batch instead of once per file. A file whose
# file-local names clash with another file of its target renames them; only a
# file that truly cannot share a unit is marked SKIP_UNITY_BUILD_INCLUSION, and
# the few files that instantiate Beast's streams in full compile alone
# (qel_unity_alone).
option(QEL_UNITY_BUILD "Compile the sources of each target in batches" ON)
set(QEL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unit of a unity build, unless a target sets its own")
if(QEL_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QEL_UNITY_BATCH_SIZE})
  # g++ takes every source of a batch but the first for a header, and a type
  # of a file's anonymous namespace inside another type (a coroutine frame
  # above all) for a header fault.
  target_compile_options(qel_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# qel_unity_batch_sizes(<target> <size> [<target> <size>]...): the targets whose
# units differ from the default, in one table at the end of the build.
function(qel_unity_batch_sizes)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args target size)
    if(TARGET ${target})
      set_property(TARGET ${target} PROPERTY UNITY_BUILD_BATCH_SIZE ${size})
    endif()
  endwhile()
endfunction()

# qel_unity_alone(<source>...): sources of the current folder that each compile
# as a unit of their own. Each holds a share of the heaviest templates of the
# build (a step of Beast's WebSocket stream over one kind of stream); batched,
# they would make one long unit that the whole build waits for, alone they
# compile side by side.
function(qel_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
