#!/usr/bin/env bash
# Builds the package from a finished build, unpacks it into a scratch folder
# and runs what it holds from there.
#   Package_test.sh PACKAGE_SCRIPT BUILD_DIR VERSION
set -uo pipefail
script="$1" build="$2" version="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FEHLER: $*" >&2
  failures=$((failures + 1))
}

if ! "$script" "$build" "$scratch/out" >"$scratch/package.log" 2>&1; then
  cat "$scratch/package.log" >&2
  echo "FEHLER: package.sh ist fehlgeschlagen" >&2
  exit 1
fi
deb="$(tail -n 1 "$scratch/package.log")"
arch="$(dpkg --print-architecture)"
[ "$deb" = "$scratch/out/tonkelter_${version}_${arch}.deb" ] || fail "letzte Zeile ist nicht das Paket: $deb"
[ -f "$deb" ] || { fail "kein Paket unter $deb"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = tonkelter ] || fail "Paketname"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version"
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in lame libqt6core6 libqt6widgets6 libsndfile1 libc6; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "$needed fehlt in Depends: $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x"; exit 1; }
for file in usr/bin/tonkelter usr/bin/tonkelter-cli usr/share/man/man1/tonkelter-cli.1.gz \
            usr/share/applications/tonkelter.desktop usr/share/icons/hicolor/scalable/apps/tonkelter.svg; do
  [ -f "$root/$file" ] || fail "$file fehlt im Paket"
done

# The programs find every library on the system, none in the build.
for program in tonkelter tonkelter-cli; do
  libraries="$(ldd "$root/usr/bin/$program")"
  grep -q 'not found' <<<"$libraries" && fail "$program: Bibliothek fehlt: $libraries"
  grep -qF "$build" <<<"$libraries" && fail "$program lädt aus dem Build: $libraries"
  readelf -d "$root/usr/bin/$program" | grep -Eq 'RPATH|RUNPATH' && fail "$program hat einen RPATH"
done

shown="$("$root/usr/bin/tonkelter-cli" --version)"
[ "$shown" = "tonkelter-cli (Tonkelter) $version" ] || fail "tonkelter-cli --version: $shown"

zcat "$root/usr/share/man/man1/tonkelter-cli.1.gz" | grep -q '^\.TH TONKELTER-CLI 1' || fail "Man-Seite"
desktop="$root/usr/share/applications/tonkelter.desktop"
grep -qx 'Exec=tonkelter' "$desktop" || fail "Exec im Desktop-Eintrag"
grep -qx 'Icon=tonkelter' "$desktop" || fail "Icon im Desktop-Eintrag"

[ "$failures" -eq 0 ] || exit 1
echo "Paket $deb in Ordnung"
