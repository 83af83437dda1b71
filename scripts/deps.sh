# Sourced by the other scripts: installs the Debian packages the build needs when they
# are missing (as root with apt-get), or prints the apt-get line to run and stops.
QZ_PACKAGES="cmake g++ make pkg-config libvterm-dev libutf8proc-dev libgtest-dev libbenchmark-dev \
zlib1g-dev liblzma-dev libzstd-dev libbz2-dev libarchive-dev libpcre2-dev"

qz_install_missing() {
    local missing=""
    local package
    for package in $QZ_PACKAGES "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $package"
        fi
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        # The installation's own lines (one a step of each package) show that it goes on.
        apt-get update -qq && apt-get install -y -qq $missing || {
            echo "apt-get could not install:$missing" >&2
            exit 1
        }
    else
        echo "These packages are missing. Install them with:" >&2
        echo "  sudo apt-get install -y$missing" >&2
        exit 1
    fi
}
