# Shared by the scripts: install whatever Debian packages are missing, and nothing else.

# ensure_packages PACKAGE...: a name with ":i386" needs the i386 architecture, added once.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0

    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
        ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo[@]}" dpkg --add-architecture i386
    fi
    echo "installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# What building and running the program needs: the native tools and tests, the MinGW-w64
# cross compiler with windres, lld to link the exe, Wine to run Windows programs without X,
# and pefile to read the exe's headers.
BUILD_PACKAGES=(cmake make g++ libgtest-dev googletest
    g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686 lld
    wine wine32:i386 python3-pefile)
# libFuzzer comes with clang's runtime.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The style check, and what the release and its tests sign and parse with.
CHECK_PACKAGES=(clang-format osslsigncode openssl python3 python3-yaml)

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
