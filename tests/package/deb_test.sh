#!/usr/bin/env bash
# The Debian package and `cmake --install`: builds the package into a
# scratch directory, unpacks it into a scratch root with dpkg-deb -x (nothing
# is installed on the machine) and runs the unpacked plug-in on an example.
# Checks its files, its Depends, its documents (the installed README points
# only at installed files; versions agree) and that lintian finds no error.
#
#   deb_test.sh BUILD_DIR SOURCE_DIR [CPACK [PYTHON3]]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cpack=${3:-cpack}
python=${4:-/usr/bin/python3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# What both hold, under the prefix: the binary, the schemas, the manual page
# and the documents.
installed="bin/twilio-plugin share/man/man1/twilio-plugin.1.gz share/doc/twilio-plugin/README.md.gz
  share/doc/twilio-plugin/changelog.gz share/doc/twilio-plugin/copyright share/doc/twilio-plugin/examples/sms.json
  share/doc/twilio-plugin/examples/host.py $(cd "$source" && ls schema/*.json | sed 's|^|share/twilio-plugin/|')"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in $installed; do
  [ -f "$scratch/prefix/$f" ] || fail "cmake --install left out $f"
done
[ -z "$(find "$scratch/prefix" -name '*sandbox*')" ] || fail "cmake --install installs the sandbox"
# The documents of another prefix name the files where that install put them.
for doc in share/man/man1/twilio-plugin.1.gz share/doc/twilio-plugin/README.md.gz; do
  text=$(zcat "$scratch/prefix/$doc")
  ! grep -qE '/usr/(bin|share)/' <<<"$text" || fail "$doc names /usr: $(grep -oE '/usr/(bin|share)/[^ `]*' <<<"$text" | sort -u)"
  grep -qF "$scratch/prefix/share/twilio-plugin/schema/" <<<"$text" || fail "$doc does not name the schemas under the prefix"
done
[ -x "$scratch/prefix/share/doc/twilio-plugin/examples/host.py" ] || fail "examples/host.py is not executable"

(cd "$build" && "$cpack" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log"
  echo "FAIL: cpack"
  exit 1
}
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made ${#debs[@]} packages"; exit 1; }
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = twilio-plugin ] || fail "the package is not named twilio-plugin"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in $installed; do
  grep -qxF "./usr/$f" <<<"$contents" || fail "the package lacks /usr/$f"
done
! grep -q sandbox <<<"$contents" || fail "the package holds the sandbox"

dpkg-deb -x "$deb" "$scratch/root"
plugin="$scratch/root/usr/bin/twilio-plugin"

# Depends names the package of every library the plug-in loads: those it
# is linked with, and libcurl, which it opens with dlopen at its first call.
depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[ ,|]\+/ /g') "
needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
opened=$(grep -aoE 'libcurl[a-z-]*\.so\.[0-9]+' "$plugin" | sort -u)
[ -n "$opened" ] || fail "the plug-in names no libcurl to open"
# It uses CURLOPT_PROTOCOLS_STR, which libcurl has since 7.85.0; and trusts
# the system's CA store.
curl_version=$(dpkg-deb -f "$deb" Depends | sed -n 's/.*libcurl4 (>= \([^)]*\)).*/\1/p')
[ -n "$curl_version" ] && dpkg --compare-versions "$curl_version" ge 7.85.0 ||
  fail "Depends asks for no libcurl4 of at least 7.85.0: $(dpkg-deb -f "$deb" Depends)"
[[ $depends == *" ca-certificates "* ]] || fail "Depends lacks ca-certificates: $depends"
for lib in $needed $opened; do
  owners=$(dpkg -S "*/$lib" 2>/dev/null | cut -d: -f1 | tr ',' ' ')
  found=
  for p in $owners; do [[ $depends == *" $p "* ]] && found=$p; done
  [ -n "$found" ] || fail "Depends ($depends) names no package that holds $lib (held by: ${owners:-none})"
done

# The unpacked plug-in answers an example request exactly as the build's does.
run() { "$1" <"$source/examples/request.json" 2>"$scratch/err" || echo "exit status $?"; }
got=$(run "$plugin")
want=$(run "$build/twilio-plugin")
[ "$got" = "$want" ] || fail "the unpacked plug-in answers differently:"$'\n'"$got"$'\n'"instead of"$'\n'"$want"
[ ! -s "$scratch/err" ] || fail "the unpacked plug-in wrote to standard error"
grep -qF '{"status":"twilio: 2 command(s), mode dryRun","t":"progress"}' <<<"$got" || fail "no progress line: $got"
grep -qF '"error":"1. Twilio is not set up: accountSid has no value on this platform;' <<<"$got" || fail "no refusal: $got"
grep -qx 'exit status 1' <<<"$got" || fail "the exit status is not 1: $got"

# The documents: the README as installed, the versions of the changelog and
# the manual page, and lintian.
"$python" "$source/tests/package/installed_readme.py" "$scratch/root" "$source" || fail "the installed README"
zcat "$scratch/root/usr/share/doc/twilio-plugin/README.md.gz" | grep -q 'The tests check' &&
  fail "the installed README speaks of the tests"
[[ " $(dpkg-deb -f "$deb" Suggests) " == *" python3 "* ]] || fail "the package does not suggest python3"
version=$(dpkg-deb -f "$deb" Version)
changelog=$(zcat "$scratch/root/usr/share/doc/twilio-plugin/changelog.gz" | head -n 1)
[[ $changelog == "twilio-plugin ($version) "* ]] || fail "the changelog's last entry is not $version: $changelog"
grep -qE "^## $(sed 's/\./\\./g' <<<"$version") \(" "$source/CHANGELOG.md" || fail "CHANGELOG.md has no section for $version"
manual=$(zcat "$scratch/root/usr/share/man/man1/twilio-plugin.1.gz" | grep -m1 '^\.TH')
[[ $manual == *"\"twilio-plugin $version\""* ]] || fail "the manual page is not of $version: $manual"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"
if command -v lintian >/dev/null; then
  lintian --info --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 || {
    cat "$scratch/lintian.log"
    fail "lintian finds errors"
  }
  grep -E '^W: ' "$scratch/lintian.log" || true
fi

[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
