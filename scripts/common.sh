# Sourced by the other scripts: moves to the top of the project and gives them their shared steps.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Installs those of the named Debian packages that are missing.
install_packages() {
    local package missing=() as_root=()
    for package; do
        [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    ((EUID == 0)) || as_root=(sudo)
    echo "Installing ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -qq -y --no-install-recommends "${missing[@]}"
}

install_listed_packages() {
    local packages
    mapfile -t packages < <(grep -v '^#' scripts/packages)
    install_packages "${packages[@]}"
}

# Configures and builds one CMake preset, in build/<preset>.
build_preset() {
    install_listed_packages
    cmake --preset "$1" --log-level=NOTICE >/dev/null
    cmake --build --preset "$1"
}
