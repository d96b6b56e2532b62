# Cross build for 64-bit Windows with mingw-w64. The -posix compilers give std::thread and
# std::mutex; everything links statically, so a program runs on Windows (and under Wine) with no
# DLL of ours beside it. Libraries come only from mingw's own folder and from the folder that
# tools/windows-libs.sh builds: never from the host's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

# The libraries' folder: given (by the library script's own builds), or asked of the script,
# which names the folder of the current source versions and fails when it is not built yet.
if(NOT DM_WINDOWS_LIBS AND DEFINED ENV{DM_WINDOWS_LIBS})
  set(DM_WINDOWS_LIBS "$ENV{DM_WINDOWS_LIBS}")
endif()
if(NOT DM_WINDOWS_LIBS)
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../tools/windows-libs.sh" --prefix
    OUTPUT_VARIABLE DM_WINDOWS_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The Windows libraries are not built: run tools/windows-libs.sh")
  endif()
endif()
set(DM_WINDOWS_LIBS "${DM_WINDOWS_LIBS}" CACHE PATH "The Windows libraries (tools/windows-libs.sh)")
# try_compile's projects read this file again; the environment carries the folder to them.
set(ENV{DM_WINDOWS_LIBS} "${DM_WINDOWS_LIBS}")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${DM_WINDOWS_LIBS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)

# pkg-config sees only the libraries' own .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${DM_WINDOWS_LIBS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 and later: the API level every source sees.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
