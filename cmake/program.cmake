# The shipped program: its own entry point and no C runtime, so that it needs nothing but
# KERNEL32.dll and USER32.dll and stays a few KiB.
add_library(playercmd_freestanding INTERFACE)
target_compile_options(playercmd_freestanding INTERFACE
    -Os -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    # Keeps byte loops from becoming calls to a memcpy that is not there.
    -fno-tree-loop-distribute-patterns)
target_link_libraries(playercmd_core PRIVATE playercmd_freestanding)

enable_language(RC)

# The compiler's objects are linked by lld rather than by the compiler's own GNU ld, which
# cannot mark an image CET-compatible.
find_program(PLAYERCMD_LLD ld.lld REQUIRED)
find_library(PLAYERCMD_KERNEL32 kernel32 REQUIRED)
find_library(PLAYERCMD_USER32 user32 REQUIRED)
# Supplies __chkstk_ms for frames over 4 KiB and any helper the compiler emits.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE PLAYERCMD_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(PLAYERCMD_LINK_FLAGS
    -m i386pe --subsystem windows -s
    # Loadable from Windows XP on: newer loaders read the marks below, older ones skip them.
    --major-subsystem-version 5 --minor-subsystem-version 1
    --major-os-version 5 --minor-os-version 1
    # ASLR with a relocation table, DEP, no exception handlers (and said so), aware of
    # terminal sessions, compatible with CET shadow stacks.
    --dynamicbase --nxcompat --no-seh --tsaware --Xlink=/cetcompat
    # The time stamp is a hash of the content, so that a rebuild is byte-identical; the debug
    # directory that carries the CET mark goes with the read-only data, not a section of its own.
    --Xlink=/Brepro --Xlink=/merge:.buildid=.rdata)

# The files of the toolchain that shape the exe's bytes, a part a line ("PART<tab>FILE"), for
# the release to name the packages that own them. The headers are named by the compiler's own
# dependency files.
foreach(program cc1plus as)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=${program}
                    OUTPUT_VARIABLE PLAYERCMD_${program} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
find_program(PLAYERCMD_WINDRES ${CMAKE_RC_COMPILER} REQUIRED)
string(JOIN "\n" PLAYERCMD_TOOLCHAIN
    "compiler\t${CMAKE_CXX_COMPILER}"
    "compiler proper\t${PLAYERCMD_cc1plus}"
    "compiler runtime (libgcc)\t${PLAYERCMD_LIBGCC}"
    "assembler\t${PLAYERCMD_as}"
    "import library (kernel32)\t${PLAYERCMD_KERNEL32}"
    "import library (user32)\t${PLAYERCMD_USER32}"
    "resource compiler\t${PLAYERCMD_WINDRES}"
    "linker\t${PLAYERCMD_LLD}"
    "build system\t${CMAKE_COMMAND}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/TOOLCHAIN CONTENT "${PLAYERCMD_TOOLCHAIN}\n")

# The version for the scripts that name files after it.
file(WRITE ${CMAKE_BINARY_DIR}/VERSION "${PROJECT_VERSION}\n")

# The version resource and the manifest, with the version and the copyright line filled in.
# LICENSE is a configure dependency of the whole tree, so an edit there reaches the resource.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE PLAYERCMD_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set(PLAYERCMD_MANIFEST ${CMAKE_BINARY_DIR}/playercmd.manifest)
configure_file(${PROJECT_SOURCE_DIR}/resources/playercmd.manifest.in ${PLAYERCMD_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/playercmd.rc.in ${CMAKE_BINARY_DIR}/playercmd.rc @ONLY)
add_library(playercmd_resources OBJECT ${CMAKE_BINARY_DIR}/playercmd.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/playercmd.rc PROPERTIES OBJECT_DEPENDS ${PLAYERCMD_MANIFEST})

# playercmd_link(NAME ENTRY SYMBOL [IMAGE_BASE ADDRESS] [MAP] OBJECTS OBJECT_LIBRARY...): links
# the object libraries into NAME.exe in the current binary directory, at the linker's usual
# image base unless another is given. The target's EXE_FILE property names the file; with MAP,
# MAP_FILE names the linker map beside it, where a test finds the address of a function.
function(playercmd_link name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "MAP" "ENTRY;IMAGE_BASE" "OBJECTS")
    set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe)
    set(objects)
    foreach(library IN LISTS arg_OBJECTS)
        list(APPEND objects $<TARGET_OBJECTS:${library}>)
    endforeach()
    set(options)
    set(outputs ${exe})
    if(arg_IMAGE_BASE)
        list(APPEND options --image-base=${arg_IMAGE_BASE})
    endif()
    if(arg_MAP)
        set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
        list(APPEND options --Map=${map})
        list(APPEND outputs ${map})
    endif()
    add_custom_command(OUTPUT ${outputs}
        COMMAND ${PLAYERCMD_LLD} ${PLAYERCMD_LINK_FLAGS} ${options} -e ${arg_ENTRY} -o ${exe} ${objects}
                ${PLAYERCMD_KERNEL32} ${PLAYERCMD_USER32} ${PLAYERCMD_LIBGCC}
        DEPENDS ${objects} ${arg_OBJECTS}
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${outputs})
    set_target_properties(${name} PROPERTIES EXE_FILE ${exe} MAP_FILE "${map}")
endfunction()

# The entry point and the Windows calls, shared by every build of the program.
add_library(playercmd_windows OBJECT dispatch/entry.cpp platform/windows.cpp)
add_library(playercmd_heap OBJECT platform/windows_heap.cpp)
foreach(library playercmd_windows playercmd_heap)
    target_include_directories(${library} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${library} PRIVATE playercmd_freestanding playercmd_warnings)
endforeach()

# playercmd_program(NAME HEAP OBJECT_LIBRARY... [IMAGE_BASE ADDRESS] [MAP]): NAME.exe with the
# object library HEAP for os::HeapAlloc and os::HeapFree, then any further object libraries
# (the resources); the options go to playercmd_link.
function(playercmd_program name heap)
    playercmd_link(${name} ENTRY _PlayerCmdEntry OBJECTS playercmd_windows ${heap} playercmd_core ${ARGN})
endfunction()

playercmd_program(playercmd playercmd_heap playercmd_resources)
