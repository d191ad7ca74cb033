#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, plus any named as arguments.
# Quiet and quick when everything is already there; uses sudo when not run as root.
set -euo pipefail

packages=(g++ make cmake pkg-config qt6-base-dev qt6-qpa-plugins libsqlite3-dev libssl-dev
          libjpeg62-turbo-dev xvfb fonts-dejavu-core xdotool x11-apps imagemagick
          desktop-file-utils sqlite3 libexiv2-dev exiv2 jdupes "$@")
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    "${missing[@]}" >/dev/null
