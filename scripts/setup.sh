# Shared by scripts/run and scripts/test: installs the Debian packages that are
# missing, then configures and builds the tree. Sourced, not run.

VANTRELL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VANTRELL_PACKAGES=(cmake ninja-build make g++ pkg-config qtbase5-dev qtbase5-private-dev
    libcurl4-openssl-dev libjansson-dev libtinyxml2-dev libssl-dev
    iproute2 util-linux fonts-dejavu-core curl locales xvfb libx11-dev)

# The fuzz targets' compiler and its fuzzer and sanitizer runtime (scripts/fuzz).
VANTRELL_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# vantrell_install_packages [more packages...]: the common set and those given.
vantrell_install_packages() {
    local missing=()
    local p
    for p in "${VANTRELL_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# vantrell_build BUILD_DIR [cmake options...]; VANTRELL_TARGETS (blank
# separated) builds only those targets instead of all.
vantrell_build() {
    local dir=$1
    shift
    cmake -S "$VANTRELL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    # Sources are globbed: moc's step only knows the headers it saw last time,
    # so a pulled header with a new Q_OBJECT class would be missed. Make every
    # target's moc step look again (it re-runs moc only where needed).
    find "$dir" -path '*_autogen/timestamp' -delete
    local targets=()
    [ -n "${VANTRELL_TARGETS:-}" ] && read -r -a targets <<<"$VANTRELL_TARGETS"
    cmake --build "$dir" --parallel "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
}
