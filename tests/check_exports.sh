#!/usr/bin/env bash
# The shared library exports exactly the functions that the public header declares.
set -euo pipefail
lib=$1 header=$2
declared=$(grep -E '^VARLO_API ' "$header" | grep -oE '^VARLO_API [^(]*\(' | sed -E 's/.*[ *]([A-Za-z0-9_]+)\($/\1/' | sort)
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$declared" != "$exported" ]; then
  echo "declared in the header:"; echo "$declared"
  echo "exported by the library:"; echo "$exported"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
echo "exports match the header: $(echo "$exported" | wc -l) functions"
