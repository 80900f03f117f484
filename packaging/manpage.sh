#!/usr/bin/env bash
# Writes the Russian manual page of kormil, in roff, to standard output: the
# synopsis and every option exactly as the program's own --help gives them,
# so that the page never says other than the program.
#
#   packaging/manpage.sh PROGRAM DATE
set -euo pipefail
program=$1
date=$2

version=$("$program" --version | awk '{print $2}')
help=$("$program" --help)

# roff takes a backslash as an escape and a line that starts with a dot or an
# apostrophe as a request: both are written so that they print as they are.
escape() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"; }

synopsis=$(printf '%s\n' "$help" | awk 'NR == 1 || (started && /^ /) {started = 1; print; next} {exit}')
body=$(printf '%s\n' "$help" | awk 'NR == 1 || (started && /^ /) {started = 1; next} {started = 0; print}' |
       sed -e '1{/^$/d}')

cat <<ROFF
.TH KORMIL 1 "$date" "kormil $version" "Перенос данных ОФ"
.SH ИМЯ
kormil \\- перенос данных учета основных фондов из таблиц прежней версии модуля в таблицы текущей
.SH ОБЗОР
.nf
$(printf '%s\n' "$synopsis" | sed -e 's/^Использование: //' -e 's/^               //' | escape)
.fi
.SH ОПИСАНИЕ
.nf
$(printf '%s\n' "$body" | escape)
.fi
ROFF
