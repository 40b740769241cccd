#!/usr/bin/env bash
# Writes the COMMANDS and EXAMPLES sections of karvell-mk2's man page, as
# help2man include material, from the program's own help texts: the command
# list of `karvell-mk2 --help`, then `karvell-mk2 COMMAND --help` for each, so
# the page never drifts from the program.
#   karvell-mk2-man-commands.sh PROGRAM OUTPUT
set -euo pipefail
program=$1
output=$2

# The command names: the first word of each indented row in the command
# sections, which end where the options begin.
commands=$("$program" --help | awk '
    /^Options/ { exit }
    /[Cc]ommands.*:$/ { listing = 1; next }
    listing && /^  [a-z]/ { print $1 }')
[[ -n "$commands" ]] || { echo "no commands found in '$program --help'" >&2; exit 1; }

{
    echo "[COMMANDS]"
    for command in $commands; do
        # Drop the usage line and the closing pointer to the global options,
        # which the rest of the page already gives.
        "$program" "$command" --help | awk -v command="$command" '
            function roff(text) {
                gsub(/\\/, "\\e", text)
                gsub(/-/, "\\-", text)
                if (text ~ /^[.'"'"']/) text = "\\&" text
                return text
            }
            # An open block of kept lines, or of option rows, is closed before anything else.
            function endBlock() {
                if (block) { print ".fi"; print ".RE"; print ".RE"; block = 0 }
                if (option) { print ".RE"; option = 0 }
            }
            NR == 1 {
                sub(/^Usage: karvell-mk2 \[OPTION\]\.\.\. /, "")
                print ".TP"
                synopsis = $0
                sub(/^[^ ]+ ?/, "", synopsis)
                print "\\fB" roff(command) "\\fR" (synopsis == "" ? "" : " " roff(synopsis))
                next
            }
            /^Global options:/ { next }
            /^$/ { endBlock(); if (started) pending = 1; next }
            {
                if (pending) { print ".IP"; pending = 0 }
                started = 1
            }
            # An option row: "  --name VALUE   text", continued by deeper lines.
            /^  -/ {
                endBlock()
                line = $0
                sub(/^ +/, "", line)
                split(line, parts, /   +/)
                text = substr(line, length(parts[1]) + 1)
                sub(/^ +/, "", text)
                print ".RS"; print ".TP"; print "\\fB" roff(parts[1]) "\\fR"; print roff(text)
                option = 1
                next
            }
            option && /^    / { line = $0; sub(/^ +/, "", line); print roff(line); next }
            # Examples and other indented rows keep their lines.
            /^  / {
                if (! block) { endBlock(); print ".RS"; print ".RS 4"; print ".nf"; block = 1 }
                line = $0; sub(/^  /, "", line); print roff(line)
                next
            }
            { endBlock(); print roff($0) }
            END { endBlock() }'
    done

    # help2man would fill the examples into one paragraph: one a line instead.
    echo
    echo "[=EXAMPLES]"
    echo ".nf"
    "$program" --help | awk '/^Examples:$/ { listing = 1; next } listing && /^  / { sub(/^  /, ""); print; next } listing && !/^  / { exit }' \
        | sed -e 's/\\/\\e/g' -e 's/-/\\-/g'
    echo ".fi"
} > "$output"
