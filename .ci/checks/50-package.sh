#!/usr/bin/env bash
# The Debian package and the man pages: builds the .deb with cpack in ./build-package, checks its
# control fields and its file list, runs lintian on it (no error, no warning), checks that its
# documents speak to someone who installed it (no ./demo, ./check, ./build or tests/), unpacks it
# and runs each installed program's --version and --help, simulates installing it with apt,
# checks that `cmake --install` lays out the same files, and lints every man page.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
problem() { echo "50-package: $*" >&2; failed=1; }

# Man pages first: they need no build.
for page in man/*.1; do
  if ! mandoc -T lint -W warning "$page"; then problem "mandoc -T lint: $page"; fi
  groff_out=$(groff -ww -z -mandoc "$page" 2>&1) || problem "groff failed: $page"
  [ -z "$groff_out" ] || { echo "$groff_out" >&2; problem "groff -ww: $page"; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCOMLINK_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/comlink_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "50-package: no $deb" >&2; ls "$build"/*.deb >&2 || true; exit 1; }

programs=(comsend comrecv nullmodem)

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = comlink ] || problem "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || problem "Version is '$(field Version)', the project's is $version"
[ "$(field Architecture)" = "$arch" ] || problem "Architecture is '$(field Architecture)'"
[ "$(field Section)" = comm ] || problem "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || problem "no Maintainer"
[ -n "$(field Description)" ] || problem "no Description"
# dpkg-shlibdeps found the C and C++ runtimes (a static build would have none).
grep -q 'libc6 (>=' <<<"$(field Depends)" || problem "Depends lacks libc6: '$(field Depends)'"

# The files, exactly: programs, their man pages, the DOS programs and their dosbox.conf, the front
# page and the user's guide, the copyright file, the changelog.
guide_pages=(cable dos network port-returns files terminal-programs keys troubleshooting)
expected() {
  local prefix=$1
  for p in "${programs[@]}"; do
    echo "$prefix/bin/$p"
    echo "$prefix/share/man/man1/$p.1.gz"
  done
  echo "$prefix/share/comlink/dos/COMSEND.COM"
  echo "$prefix/share/comlink/dos/COMRECV.COM"
  echo "$prefix/share/comlink/dos/dosbox.conf"
  echo "$prefix/share/doc/comlink/README.md"
  for page in "${guide_pages[@]}"; do echo "$prefix/share/doc/comlink/docs/$page.md"; done
  echo "$prefix/share/doc/comlink/copyright"
  echo "$prefix/share/doc/comlink/changelog.gz"
}
expected ./usr | sort >"$work/want"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/got"
diff -u "$work/want" "$work/got" || problem "package file list differs (- wanted, + in the package)"
dpkg-deb -c "$deb" | awk '$2 != "root/root" {print}' | grep . && problem "files not owned by root"

# Debian's own package checker: errors and warnings fail (there are no overrides); its notes are shown.
# lintian warns against running as root, so root runs it as nobody.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(runuser -u nobody --)
"${as_user[@]}" lintian --fail-on error,warning --pedantic --display-info "$deb" || problem "lintian: $deb"

# apt would install it as it is: its dependencies resolve on this system (simulated, nothing changes).
apt-get -s install "./$deb" 2>&1 | grep -q '^Inst comlink ' || problem "apt-get -s install ./$deb does not install it"

# Unpacked, each program answers --version with the project's version, touching no port.
dpkg -x "$deb" "$work/root"
for p in "${programs[@]}"; do
  got=$(COMLINK_COM1="$work/no-port" "$work/root/usr/bin/$p" --version </dev/null) || problem "$p --version failed"
  [ "$got" = "$p (comlink) $version" ] || problem "$p --version printed '$got'"
  COMLINK_COM1="$work/no-port" "$work/root/usr/bin/$p" --help </dev/null | grep -q "^Usage: $p" ||
    problem "$p --help has no usage line"
  zcat "$work/root/usr/share/man/man1/$p.1.gz" | mandoc -T lint -W warning >/dev/null || problem "installed $p.1.gz"
done

# The DOS programs are the build's, byte for byte, and data here (not executable).
for p in COMSEND COMRECV; do
  cmp -s "$work/root/usr/share/comlink/dos/$p.COM" "$build/dos/$p.COM" || problem "the package's $p.COM is not the build's"
  [ ! -x "$work/root/usr/share/comlink/dos/$p.COM" ] || problem "$p.COM is installed executable"
done
# Their DOSBox settings name the folder they are installed in, not the build's.
grep -qx 'mount d "/usr/share/comlink/dos"' "$work/root/usr/share/comlink/dos/dosbox.conf" ||
  problem "the package's dosbox.conf does not mount /usr/share/comlink/dos"

# What it installs speaks to its user: nothing sends them to the source tree's scripts or builds.
docs=("$work/root/usr/share/doc/comlink/README.md" "$work/root/usr/share/doc/comlink/copyright"
      "$work"/root/usr/share/doc/comlink/docs/*.md)
for page in "$work"/root/usr/share/man/man1/*.gz "$work/root/usr/share/doc/comlink/changelog.gz"; do
  zcat "$page" >"$work/$(basename "$page" .gz)"
  docs+=("$work/$(basename "$page" .gz)")
done
if grep -n -E '\./(demo|check)\b|\./build|build-(release|package)/|tests/|<!--' "${docs[@]}"; then
  problem "the installed documents above speak of the source tree (its scripts, builds, tests or README markers)"
fi
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  problem "the changelog's last entry is not version $version"
grep -q '^License: Expat$' "$work/root/usr/share/doc/comlink/copyright" || problem "copyright names no licence"

# cmake --install lays out the same files under a prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
expected "$work/prefix" | sort >"$work/want-install"
find "$work/prefix" -type f | sort >"$work/got-install"
diff -u "$work/want-install" "$work/got-install" || problem "cmake --install file list differs"

[ "$failed" = 0 ] || exit 1
echo "50-package: $(basename "$deb"), $(stat -c %s "$deb") bytes, Depends: $(field Depends)"
