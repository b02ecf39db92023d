# The page's package files must carry the application's version, which is written once, in the
# top-level project(), and handed to the C++ sources by the build. npm needs it in package.json
# literally, and keeps copies in the lock file.
#   cmake -DVERSION=<project version> -DPAGE_DIR=<frontend folder> -P package_version.cmake
cmake_minimum_required(VERSION 3.25)
set(failures "")

# check_version(<file> <where>) with <where> the JSON text at the member path that follows.
macro(check_version file where)
    string(JSON found ERROR_VARIABLE error GET "${where}" ${ARGN})
    if(error)
        string(APPEND failures "\n  ${file}: no version (${error})")
    elseif(NOT found STREQUAL VERSION)
        string(APPEND failures "\n  ${file}: ${found}")
    endif()
endmacro()

file(READ ${PAGE_DIR}/package.json package)
check_version(package.json "${package}" version)
file(READ ${PAGE_DIR}/package-lock.json lock)
check_version(package-lock.json "${lock}" version)
string(JSON lock_root ERROR_VARIABLE error GET "${lock}" packages "")
check_version("package-lock.json (its root package)" "${lock_root}" version)

if(failures)
    message(FATAL_ERROR "The project's version is ${VERSION}, but the page's package files say:${failures}")
endif()
message(STATUS "The page's package files carry the project's version ${VERSION}")
