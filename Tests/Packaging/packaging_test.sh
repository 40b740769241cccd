#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR, no root needed) and builds
# its Debian package, then checks that every file lands where the desktop,
# udev, man and bash-completion look for it, that the package holds the same
# files with sane dependencies, and that each file passes its own validator.
# Checks what this build has: a headless build installs the command-line tool
# alone. Run by ctest; the settings come from cmake/Packaging.cmake.
set -uo pipefail

build=${KARVELL_BUILD_DIR:?} source=${KARVELL_SOURCE_DIR:?} version=${KARVELL_VERSION:?}
app_id=${KARVELL_APP_ID:?} package=${KARVELL_PACKAGE:?} rules_dir=${KARVELL_UDEV_RULES_DIR:?}
has() { [[ ${1^^} =~ ^(1|ON|TRUE|YES)$ ]]; }
has_cli=${KARVELL_HAS_CLI:-OFF} has_editor=${KARVELL_HAS_EDITOR:-OFF} has_man=${KARVELL_HAS_MAN:-0}
linux="$source/packaging/linux"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"

passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
# check DESCRIPTION COMMAND...: the command's success is the check.
check() { local what=$1; shift; if "$@"; then pass; else fail "$what"; fi; }
need_tool() { command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (scripts/setup.sh installs it)"; exit 1; }; }
for tool in cmake cpack dpkg-deb dpkg-query desktop-file-validate appstreamcli update-mime-database man help2man file xmllint; do
    need_tool "$tool"
done

# ---------------------------------------------------------------------------
# What the build should install, relative to the staging root (prefix /usr).
[[ $rules_dir == /* ]] && rules_path=${rules_dir#/} || rules_path="usr/$rules_dir"
rules_file="$rules_path/70-karvell-mk2.rules"
expected=("$rules_file")
if has "$has_cli"; then
    expected+=(usr/bin/karvell-mk2 usr/share/bash-completion/completions/karvell-mk2)
    has "$has_man" && expected+=(usr/share/man/man1/karvell-mk2.1.gz)
fi
icon_sizes=()
if has "$has_editor"; then
    expected+=(usr/bin/karvell-mk2-editor usr/share/applications/karvell-mk2-editor.desktop
               usr/share/mime/packages/karvell-mk2-editor.xml "usr/share/metainfo/$app_id.metainfo.xml")
    # Icons are installed as the art step rendered them; when it did, in every size.
    if [[ -d "$build/generated/art/icons" ]]; then
        icon_sizes=(16 24 32 48 64 128 256)
        for n in "${icon_sizes[@]}"; do
            expected+=("usr/share/icons/hicolor/${n}x${n}/apps/karvell-mk2-editor.png")
        done
    fi
fi

# ---------------------------------------------------------------------------
# Install into the staging folder: exactly the expected files, nothing else.
if ! DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install into a staging folder"
    exit 1
fi
installed=$(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
check "installed files differ from the expected ones:
$(diff <(echo "$wanted") <(echo "$installed"))" [ "$installed" == "$wanted" ]

for f in $installed; do
    if [[ $f == usr/bin/* ]]; then
        check "$f is not executable" test -x "$stage/$f"
    else
        check "$f is executable or not world-readable ($(stat -c %a "$stage/$f"))" [ "$(stat -c %a "$stage/$f")" == 644 ]
    fi
done

if has "$has_cli"; then
    check "the installed karvell-mk2 does not report version $version" \
        [ "$("$stage/usr/bin/karvell-mk2" --version)" == "karvell-mk2 $version" ]
fi

for n in "${icon_sizes[@]}"; do
    icon="$stage/usr/share/icons/hicolor/${n}x${n}/apps/karvell-mk2-editor.png"
    [[ -f $icon ]] && check "the ${n}x${n} icon is not a ${n} x ${n} PNG: $(file -b "$icon")" \
        grep -q "PNG image data, $n x $n," <(file -b "$icon")
done

# The desktop files are checked as installed, or from the source tree where
# this build has no editor (so that a headless build still checks them).
installed_or_source() { [[ -f "$stage/$1" ]] && echo "$stage/$1" || echo "$linux/$2"; }
desktop=$(installed_or_source usr/share/applications/karvell-mk2-editor.desktop karvell-mk2-editor.desktop)
mime=$(installed_or_source usr/share/mime/packages/karvell-mk2-editor.xml karvell-mk2-editor.xml)
metainfo=$(installed_or_source "usr/share/metainfo/$app_id.metainfo.xml" "$app_id.metainfo.xml")

# ---------------------------------------------------------------------------
# Desktop entry: valid, starts the installed editor with the file, and names
# the file types and the icon this package brings.
check "desktop-file-validate rejects the desktop entry: $(desktop-file-validate "$desktop" 2>&1)" \
    test -z "$(desktop-file-validate "$desktop" 2>&1)"
desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
check "the desktop entry does not start karvell-mk2-editor with the file" [ "$(desktop_key Exec)" == "karvell-mk2-editor %f" ]
check "the desktop entry's icon is not karvell-mk2-editor" [ "$(desktop_key Icon)" == karvell-mk2-editor ]
mime_types=$(xmllint --xpath '//*[local-name()="mime-type"]/@type' "$mime" | sed 's/ *type="\([^"]*\)"/\1\n/g' | sed '/^$/d' | sort)
check "the desktop entry's types differ from the MIME file's:
$(desktop_key MimeType) / $mime_types" \
    [ "$(desktop_key MimeType | tr ';' '\n' | sed '/^$/d' | sort)" == "$mime_types" ]

# ---------------------------------------------------------------------------
# MIME types: compiled by the same tool dpkg's trigger runs, then looked up.
mkdir -p "$work/mime/packages"
cp "$mime" "$work/mime/packages/"
# In the data search path, or it adds a note that applications would not see it.
XDG_DATA_HOME="$work" update-mime-database "$work/mime" >"$work/mime.log" 2>&1
mime_status=$?
check "update-mime-database fails or complains: $(cat "$work/mime.log")" test "$mime_status" -eq 0 -a ! -s "$work/mime.log"
check "*.k2p is not a preset" grep -qx "50:application/x-karvell-mk2-preset:\*.k2p" "$work/mime/globs2"
check "*.k2u is not a backup" grep -qx "50:application/x-karvell-mk2-backup:\*.k2u" "$work/mime/globs2"
check "a backup is not a zip archive" grep -qx "application/x-karvell-mk2-backup application/zip" "$work/mime/subclasses"
check "a preset is not text" grep -qx "application/x-karvell-mk2-preset text/plain" "$work/mime/subclasses"
check "a preset is not recognised by its header line" grep -qa "# File Type: Preset data" "$work/mime/magic"
for type in $mime_types; do
    check "$type has no comment" grep -q "<comment>" "$work/mime/${type}.xml"
done

# ---------------------------------------------------------------------------
# AppStream: valid, launches this desktop entry, names both units, and its
# newest release is this version.
check "appstreamcli rejects the metainfo: $(appstreamcli validate --no-net "$metainfo" 2>&1)" \
    appstreamcli validate --no-net "$metainfo" >/dev/null
xpath() { xmllint --xpath "$1" "$metainfo" 2>/dev/null; }
check "the metainfo's id is not $app_id" [ "$(xpath 'string(/component/id)')" == "$app_id" ]
check "the metainfo does not launch karvell-mk2-editor.desktop" \
    [ "$(xpath 'string(/component/launchable[@type="desktop-id"])')" == karvell-mk2-editor.desktop ]
for product in 003F 003C; do
    check "the metainfo does not provide the modalias of product $product" \
        [ "$(xpath "count(/component/provides/modalias[text()='usb:v04D8p${product}d*'])")" == 1 ]
done
check "the metainfo's newest release is not $version" [ "$(xpath 'string(/component/releases/release[1]/@version)')" == "$version" ]

# ---------------------------------------------------------------------------
# udev rule: `udevadm verify` where this udev has it (systemd 253 on), else
# a syntax check of our own; and the rule must do what the README says.
rules="$stage/$rules_file"
if udevadm verify --help >/dev/null 2>&1; then
    check "udevadm verify rejects the rule: $(udevadm verify "$rules" 2>&1)" udevadm verify --resolve-names=never "$rules"
else
    # Each line: a comment, blank, or KEY[{attr}] OP "value" pairs joined by
    # commas; comparisons on match keys, assignments on the others.
    bad=$(awk '
        /^[ \t]*(#|$)/ { next }
        {
            line = $0; ok = 1
            while (line != "") {
                if (match(line, /^[ \t]*(SUBSYSTEMS?|KERNELS?|DRIVERS?|ACTION|DEVPATH|ENV\{[A-Za-z0-9_]+\}|TAGS?|ATTRS?\{[A-Za-z0-9_]+\})[ \t]*(==|!=)[ \t]*"[^"]*"[ \t]*/) \
                    || match(line, /^[ \t]*(MODE|GROUP|OWNER|TAG|RUN|SYMLINK|ENV\{[A-Za-z0-9_]+\})[ \t]*(=|\+=|-=|:=)[ \t]*"[^"]*"[ \t]*/)) {
                    line = substr(line, RLENGTH + 1)
                    if (line == "") break
                    if (line !~ /^,/) { ok = 0; break }
                    line = substr(line, 2)
                } else { ok = 0; break }
            }
            if (!ok) print NR ": " $0
        }' "$rules")
    check "the udev rule has lines that are not KEY op \"value\" pairs:
$bad" test -z "$bad"
fi
for product in 003f 003c; do
    check "no hidraw rule gives product $product the uaccess tag" \
        grep -qE "^SUBSYSTEM==\"hidraw\", ATTRS\{idVendor\}==\"04d8\", ATTRS\{idProduct\}==\"$product\",.*TAG\+=\"uaccess\"" "$rules"
done
# logind applies the tag in 73-seat-late.rules, so the rule must come first.
check "the rule file does not sort before 73-seat-late.rules" test "$(basename "$rules")" \< 73

# The commands, as the program's own help lists them.
commands=
if has "$has_cli"; then
    commands=$("$stage/usr/bin/karvell-mk2" --help | awk '/^Options/ { exit } /[Cc]ommands.*:$/ { l = 1; next } l && /^  [a-z]/ { print $1 }')
    check "no commands found in karvell-mk2 --help" test -n "$commands"
fi

# ---------------------------------------------------------------------------
# Man page: renders without warnings and describes every command.
if has "$has_cli" && has "$has_man"; then
    page="$stage/usr/share/man/man1/karvell-mk2.1.gz"
    MANWIDTH=80 man --warnings -l -P cat "$page" >"$work/man.txt" 2>"$work/man.err"
    check "man -l reports: $(cat "$work/man.err")" test ! -s "$work/man.err"
    check "the man page has no NAME line" grep -q "karvell-mk2 - script a Karvell Mk2 amp modeller" "$work/man.txt"
    for section in SYNOPSIS DESCRIPTION COMMANDS EXAMPLES FILES; do
        check "the man page has no $section section" grep -qx "$section" "$work/man.txt"
    done
    commands_section=$(sed -n '/^COMMANDS$/,/^[A-Z]/p' "$work/man.txt")
    for command in $commands; do
        check "the man page's COMMANDS section does not describe $command" grep -qE "^       $command( |$)" <<<"$commands_section"
    done
    check "the man page does not list --slot for send-cab" grep -q -- "--slot N" <<<"$commands_section"
fi

# ---------------------------------------------------------------------------
# Bash completion, as bash-completion loads it, against the installed program.
if has "$has_cli"; then
    mkdir -p "$work/files/folder"
    touch "$work/files/"{unit.k2u,lead.k2p,room.wav,room.cab,notes.txt}
    # Reads command lines, one a line, and prints what bash would offer at the
    # end of each: the sorted completions on one line. One shell for all, as
    # at a prompt.
    cat >"$work/complete.sh" <<'EOF'
source /usr/share/bash-completion/bash_completion
source "$1"
function=$(complete -p karvell-mk2 | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[[ -n $function ]] || { echo "karvell-mk2 has no completion function" >&2; exit 1; }
while IFS= read -r COMP_LINE; do
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMPREPLY=()
    "$function" karvell-mk2 "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo $( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort)
done
EOF
    # completions LINE...: one line of completions for each LINE.
    completions() {
        printf '%s\n' "$@" | (cd "$work/files" && PATH="$stage/usr/bin:$PATH" \
            bash --norc --noprofile "$work/complete.sh" "$stage/usr/share/bash-completion/completions/karvell-mk2")
    }
    sorted() { echo $(printf '%s\n' "$@" | sort); }

    # LINE|exactly these completions
    cases=(
        "karvell-mk2 ba|backup batch"
        "karvell-mk2 get echod|EchoDelay"
        "karvell-mk2 set GateT|GateThreshold"
        "karvell-mk2 --json sh|show"
        "karvell-mk2 --ver|--verbose --version"
        "karvell-mk2 send-cab room.wav --|--help --json --name --no-history --slot --verbose --virtual-unit"
        "karvell-mk2 send-amp 3 --slot |1 2 3"
        "karvell-mk2 select |1 2 3 4 5 6 7"
        "karvell-mk2 restore |folder unit.k2u"
        "karvell-mk2 import-preset |folder lead.k2p"
        "karvell-mk2 batch |folder lead.k2p notes.txt room.cab room.wav unit.k2u"
        "karvell-mk2 send-cab |folder room.cab room.wav"
        "karvell-mk2 convert-cab room.wav |folder room.cab"
        "karvell-mk2 set GateThreshold -70 |"
        # Asked of the program and of its help texts, so they cannot drift apart.
        "karvell-mk2 get |$(sorted $("$stage/usr/bin/karvell-mk2" __complete-parameters))"
        "karvell-mk2 |$(sorted $commands)"
    )
    lines=()
    for entry in "${cases[@]}"; do
        lines+=("${entry%%|*}")
    done
    mapfile -t offered < <(completions "${lines[@]}" "karvell-mk2 get Echo")
    for i in "${!cases[@]}"; do
        want=$(sorted ${cases[i]#*|})
        check "completing '${lines[i]}' offers [${offered[i]-}], not [$want]" [ "${offered[i]-}" == "$want" ]
    done
    echo_names=${offered[${#cases[@]}]-}
    check "completing 'get Echo' does not offer EchoDelay" grep -qw EchoDelay <<<"$echo_names"
    check "completing 'get Echo' offers names not starting with Echo: $echo_names" \
        test -z "$(tr ' ' '\n' <<<"$echo_names" | grep -v '^Echo')"

    # Each command's options, as its --help lists them.
    lines=()
    for command in $commands; do
        lines+=("karvell-mk2 $command --")
    done
    mapfile -t offered < <(completions "${lines[@]}")
    i=0
    for command in $commands; do
        for option in $("$stage/usr/bin/karvell-mk2" "$command" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p'); do
            check "completing '$command --' does not offer $option" grep -qw -- "$option" <<<"${offered[i]-}"
        done
        i=$((i + 1))
    done
fi

# ---------------------------------------------------------------------------
# The Debian package: the same files as the install, sane control fields.
if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
    pass
    debs=("$work/package/${package}_${version}_"*.deb)
    check "cpack made no ${package}_${version}_*.deb: $(ls "$work/package")" test -f "${debs[0]}"
    deb=${debs[0]}
else
    fail "cpack: $(cat "$work/cpack.log")"
    deb=
fi

if [[ -n $deb && -f $deb ]]; then
    field() { dpkg-deb -f "$deb" "$1"; }
    check "the package's name is not $package" [ "$(field Package)" == "$package" ]
    check "the package's version is not $version" [ "$(field Version)" == "$version" ]
    check "the package's architecture is not $(dpkg --print-architecture)" [ "$(field Architecture)" == "$(dpkg --print-architecture)" ]
    check "the package's section is not sound" [ "$(field Section)" == sound ]
    check "the package has no maintainer with an address" grep -q "<.*@.*>" <<<"$(field Maintainer)"
    check "the package has no description" test -n "$(field Description)"
    check "the package's description has list separators in it" test -z "$(field Description | grep '^ *;')"

    # Every dependency a package of this system, none a development package,
    # and the ones the programs need at run time present.
    depends=$(field Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g' | sed '/^$/d' | sort -u)
    for dependency in $depends; do
        check "the dependency $dependency is no package of this system" dpkg-query -W "$dependency" >/dev/null 2>&1
        check "the package depends on the development package $dependency" test "${dependency%-dev}" == "$dependency"
    done
    required=(libc6)
    has "$has_cli" && required+=(libhidapi-hidraw0)
    has "$has_editor" && required+=(libhidapi-hidraw0 libfreetype6 libx11-6 libxext6 libxrandr2 libxinerama1 libxcursor1 fonts-dejavu-core)
    for dependency in "${required[@]}"; do
        check "the package does not depend on $dependency (Depends: $(field Depends))" grep -qx "$dependency" <<<"$depends"
    done

    # The same files as the staged install, owned by root, binaries stripped.
    packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort)
    check "the package's files differ from the install's:
$(diff <(echo "$installed") <(echo "$packaged"))" [ "$packaged" == "$installed" ]
    check "the package has files not owned by root" test -z "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')"
    dpkg-deb -x "$deb" "$work/unpacked"
    for program in "$work/unpacked/usr/bin/"*; do
        check "$(basename "$program") is not stripped in the package" grep -q ", stripped" <(file -b "$program")
    done
    check "the package's postinst does not apply the udev rule" grep -q "udevadm trigger" <(dpkg-deb -I "$deb" postinst)
    check "the package's maintainer scripts are not executable" \
        test -z "$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '$6 ~ /post(inst|rm)$/ && $1 !~ /^-rwxr-xr-x/')"
fi

echo "packaging: $passed passed, $failed failed"
((failed == 0))
