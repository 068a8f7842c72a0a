# The shipped program: its own entry point and no C runtime, so that it needs nothing but
# KERNEL32.dll and USER32.dll and stays a few KiB.
add_library(playercmd_freestanding INTERFACE)
target_compile_options(playercmd_freestanding INTERFACE
    -Os -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    # Keeps byte loops from becoming calls to a memcpy that is not there.
    -fno-tree-loop-distribute-patterns)
target_link_options(playercmd_freestanding INTERFACE
    -nostdlib -mwindows -s -Wl,--no-insert-timestamp)
target_link_libraries(playercmd_freestanding INTERFACE kernel32 user32 gcc)
target_link_libraries(playercmd_core PRIVATE playercmd_freestanding)

# name: the exe; heap: the source of os::HeapAlloc and os::HeapFree.
function(playercmd_program name heap)
    add_executable(${name} WIN32
        ${PROJECT_SOURCE_DIR}/dispatch/entry.cpp ${PROJECT_SOURCE_DIR}/platform/windows.cpp
        ${PROJECT_SOURCE_DIR}/${heap} $<TARGET_OBJECTS:playercmd_core>)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
    target_link_libraries(${name} PRIVATE playercmd_freestanding)
    target_link_options(${name} PRIVATE -Wl,-e,_PlayerCmdEntry)
endfunction()

playercmd_program(playercmd platform/windows_heap.cpp)

# What the shipped program must keep being.
add_test(NAME guard.exe_format
         COMMAND ${PROJECT_SOURCE_DIR}/tests/guards/exe_format.sh $<TARGET_FILE:playercmd>)
add_test(NAME guard.reproducible
         COMMAND ${PROJECT_SOURCE_DIR}/tests/guards/reproducible.sh ${PROJECT_SOURCE_DIR}
                 $<TARGET_FILE:playercmd> ${CMAKE_BINARY_DIR}/reproduce)
set_tests_properties(guard.reproducible PROPERTIES TIMEOUT 600)
