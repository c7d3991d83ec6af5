#!/usr/bin/env bash
# The Debian packages made from a release build: CPack builds them into a throw-away folder, their
# contents and fields are checked, lintian finds no errors, and the programs run from a root the
# packages are unpacked into. Arguments: the build folder and the version the project declares.
set -euo pipefail
build=$1
version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

echo "=== Building the packages"
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
agent=$work/out/quillbox_${version}_${arch}.deb
devserver=$work/out/pellomar-devserver_${version}_${arch}.deb
for deb in "$agent" "$devserver"; do
    [[ -f $deb ]] || { echo "missing: $(basename "$deb"); made: $(ls "$work/out")" >&2; exit 1; }
done

echo "=== Contents"
# Each listed path must be in the package, programs executable by everyone and owned by root.
check_contents() { # package file, then the paths it must hold, then "--", then names it must not hold
    local deb=$1 listing
    shift
    listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')
    while [[ $# -gt 0 && $1 != -- ]]; do
        local line
        line=$(grep -E " \./${1#/}\$" <<<"$listing" || true)
        if [[ -z $line ]]; then
            fail "$(basename "$deb") lacks $1"
        elif [[ $1 == /usr/bin/* && ${line%% *} != -rwxr-xr-x ]]; then
            fail "$(basename "$deb"): $line is not an executable for everyone"
        elif [[ $(cut -d' ' -f2 <<<"$line") != root/root ]]; then
            fail "$(basename "$deb"): $line is not owned by root"
        fi
        shift
    done
    shift || true
    for name in "$@"; do
        if grep -q -- "$name" <<<"$listing"; then
            fail "$(basename "$deb") holds $name"
        fi
    done
    local outside
    outside=$(grep -v -E ' \./(usr/((bin|share)/.*)?)?$' <<<"$listing" || true)
    [[ -z $outside ]] || fail "$(basename "$deb") holds files outside /usr/bin and /usr/share: $outside"
}
icons=()
for size in 16 22 24 32 48 64 128 256 512; do
    icons+=("/usr/share/icons/hicolor/${size}x${size}/apps/quillbox.png")
done
check_contents "$agent" \
    /usr/bin/quillbox /usr/bin/quillbox_service /usr/bin/quillbox_cli \
    /usr/share/applications/quillbox.desktop \
    "${icons[@]}" /usr/share/icons/hicolor/scalable/apps/quillbox.svg \
    /usr/share/metainfo/com.quillbox.quillbox.metainfo.xml \
    /usr/share/man/man1/quillbox.1.gz /usr/share/man/man1/quillbox_service.1.gz \
    /usr/share/man/man1/quillbox_cli.1.gz \
    /usr/share/bash-completion/completions/quillbox_cli \
    /usr/share/doc/quillbox/copyright /usr/share/doc/quillbox/changelog.gz \
    -- pellomar_devserver
check_contents "$devserver" \
    /usr/bin/pellomar_devserver /usr/share/man/man1/pellomar_devserver.1.gz \
    /usr/share/doc/pellomar-devserver/copyright /usr/share/doc/pellomar-devserver/changelog.gz \
    -- quillbox_service quillbox_cli bin/quillbox

echo "=== Fields"
for deb in "$agent" "$devserver"; do
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$(basename "$deb"): Version is not $version"
    # Depends comes from the libraries the programs link, found by dpkg-shlibdeps.
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libstdc++6; do
        grep -q "$library (>=" <<<"$depends" || fail "$(basename "$deb"): Depends lacks $library: $depends"
    done
done
agent_depends=$(dpkg-deb -f "$agent" Depends)
# The window does not link the web engine; the dashboard screen's QML import loads it, so the
# engine comes with its QML module.
for needed in libqt6core6 qml6-module-qtquick-controls qml6-module-qtwebengine; do
    grep -q "$needed" <<<"$agent_depends" || fail "quillbox: Depends lacks $needed: $agent_depends"
done
# The server keeps its state through Qt SQL and its SQLite driver, a plugin no library names; it
# needs nothing of Qt's screens.
devserver_depends=$(dpkg-deb -f "$devserver" Depends)
for needed in libqt6sql6 libqt6sql6-sqlite; do
    grep -qE "(^|, )$needed( |,|\$)" <<<"$devserver_depends" ||
        fail "pellomar-devserver: Depends lacks $needed: $devserver_depends"
done
grep -qE 'libqt6(gui|widgets|qml|quick|webengine)' <<<"$devserver_depends" &&
    fail "pellomar-devserver depends on Qt's screens: $devserver_depends"

echo "=== lintian"
# Errors fail; warnings and notes are shown. Overrides ship in the packages, each with its reason.
lintian_status=0
lintian --fail-on error --display-info --tag-display-limit 0 "$agent" "$devserver" >"$work/lintian.log" 2>&1 ||
    lintian_status=$?
grep -v '^N: \|^running with root privileges' "$work/lintian.log" || true
echo "lintian: $(grep -c '^E: ' "$work/lintian.log" || true) errors, $(grep -c '^W: ' "$work/lintian.log" || true) warnings, $(grep -c '^I: ' "$work/lintian.log" || true) notes"
[[ $lintian_status -eq 0 ]] || fail "lintian found errors (exit $lintian_status)"

echo "=== Unpacked"
root=$work/root
dpkg -x "$agent" "$root"
dpkg -x "$devserver" "$root"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.quillbox.quillbox.metainfo.xml" ||
    fail "appstreamcli validate"
desktop-file-validate "$root/usr/share/applications/quillbox.desktop" || fail "desktop-file-validate"
for program in quillbox quillbox_service quillbox_cli pellomar_devserver; do
    said=$(env -i PATH=/usr/bin:/bin "$root/usr/bin/$program" --version 2>&1) || fail "$program --version exited non-zero"
    [[ $said == "$program $version" ]] || fail "$program --version said: $said"
done

# Every option and command that --help names is in the man page; the completion knows the commands.
manual() { zcat "$root/usr/share/man/man1/$1.1.gz" | sed 's/\\-/-/g'; }
for program in quillbox_service quillbox_cli pellomar_devserver; do
    page=$(manual "$program")
    for option in $("$root/usr/bin/$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
        grep -qF -- "$option" <<<"$page" || fail "the man page of $program does not mention $option"
    done
done
completion=$root/usr/share/bash-completion/completions/quillbox_cli
commands=$("$root/usr/bin/quillbox_cli" --help | sed -n '/^Commands:/,/^$/p' | awk '/^  [a-z]/ { print $1 }' | sort -u)
[[ -n $commands ]] || fail "no commands found in quillbox_cli --help"
for command in $commands; do
    grep -q -- "^\.B[IR]\? \"\?$command\b" <<<"$(manual quillbox_cli)" ||
        fail "the man page of quillbox_cli does not describe $command"
    grep -qw -- "$command" "$completion" || fail "the completion does not offer $command"
done

echo "=== Completion"
mkdir -p "$work/folders/Documents" "$work/folders/Downloads" "$work/folders/My Pictures"
touch "$work/folders/Document.txt"
complete_line() { # the words typed so far, the last one being completed; prints the candidates
    (
        set +eu # as in an interactive shell
        cd "$work/folders"
        # shellcheck disable=SC1090
        source "$completion"
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _quillbox_cli
        printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
    )
}
while IFS='|' read -r typed expected; do
    read -r -a words <<<"$typed"
    [[ -z $typed || $typed == *' ' ]] && words+=("") # a new word is begun
    got=$(complete_line quillbox_cli "${words[@]}")
    [[ $got == "$expected" ]] || fail "completing \"quillbox_cli $typed\": got \"$got\", expected \"$expected\""
done <<'EOF'
|--help --version diagnostics drives exclude help limit log network pair pause proxy restore resume share status unpair unshare
sh|share
re|restore resume
un|unpair unshare
share Do|Documents Downloads
unshare My|My Pictures
share Documents |
share --yes Do|Documents Downloads
share --yes Documents |
share --r|--read-only --read-only=false
status |--json --skipped
pause |--for --until
pause --for |
proxy |none set system
proxy set |
network |--metered
network --metered |allow wait
limit |--down --up
limit --up |
drives |decline share
drives share |
pair ABCD-EFGH |--name
pair ABCD-EFGH --name |
log |--follow --json --since -n
log -n |
EOF

if [[ $failures -gt 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "The packages are complete."
