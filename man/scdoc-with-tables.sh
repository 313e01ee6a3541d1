#!/bin/sh
# Usage: scdoc-with-tables.sh SCDOC PAGE.scd PAGE: the page in roff, opening with the line that
# tells man to run tbl. The page has tables, and scdoc 1.11 writes them without that line, so man
# on newer systems printed them unformatted (and lintian warned).
set -eu
{
  printf "'\\\\\" t\n"
  "$1" < "$2"
} > "$3"
