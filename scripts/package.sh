#!/usr/bin/env bash
# Builds the Debian package tonkelter_<version>_<arch>.deb: both programs,
# the man page, the desktop file and the icon, with the dependencies worked
# out from the libraries the programs link, plus lame and the Qt plugins
# the window loads at run time. Prints the package's path as its last line.
#
#   scripts/package.sh [BUILD_DIR [OUT_DIR]]
#
# Without BUILD_DIR a release build of its own is made in build/package;
# with one, that build (built already) is installed as it is. The package
# goes to OUT_DIR, by default the build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  build="$root/build/package"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTONKELTER_TESTS=OFF -DTONKELTER_BENCH=OFF >&2
  cmake --build "$build" -j"$(nproc)" >&2
fi
build="$(cd "$build" && pwd)"
out="${2:-$build}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
for program in apps/tonkelter/tonkelter apps/cli/tonkelter-cli; do
  if [ ! -x "$build/$program" ]; then
    echo "package.sh: $build/$program fehlt; zuerst bauen (mit der Fensteroberfläche)" >&2
    exit 1
  fi
done

version="$(sed -n 's/^project(Tonkelter VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
arch="$(dpkg --print-architecture)"
package="$out/tonkelter_${version}_${arch}.deb"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >&2
# Debian keeps man pages compressed, without a time stamp in the gzip header.
find "$stage/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +

# dpkg-shlibdeps reads the package's name from a debian/control.
mkdir -p "$work/debian"
printf 'Source: tonkelter\n\nPackage: tonkelter\nArchitecture: any\n' >"$work/debian/control"
shlibs="$(cd "$work" && dpkg-shlibdeps -O -e"$stage/usr/bin/tonkelter" -e"$stage/usr/bin/tonkelter-cli" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')"
if [ -z "$shlibs" ]; then
  echo "package.sh: dpkg-shlibdeps fand keine Abhängigkeiten" >&2
  exit 1
fi
rm -rf "$work/debian"

mkdir -p "$stage/DEBIAN"
size="$(du -sk --exclude=DEBIAN "$stage" | cut -f1)"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: tonkelter
Version: $version
Architecture: $arch
Maintainer: Orvendel <tonkelter@orvendel.invalid>
Installed-Size: $size
Depends: $shlibs, lame, qt6-qpa-plugins, libqt6svg6
Recommends: qt6-translations-l10n
Section: sound
Priority: optional
Description: WAV-Dateien mit Lame in MP3-Dateien umwandeln
 Tonkelter wandelt WAV-Dateien mit dem Encoder Lame in MP3-Dateien um: im
 Fenster "Erzeuge MP3 mit Lame" oder ohne Fenster mit tonkelter-cli.
CONTROL
dpkg-deb --build --root-owner-group "$stage" "$package" >&2
echo "$package"
