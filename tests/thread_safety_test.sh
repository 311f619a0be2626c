#!/usr/bin/env bash
# Compiles the engine and the command-line verifier with clang's -Wthread-safety as errors,
# so that every GUARDED_BY, REQUIRES and EXCLUDES is checked: gcc builds the program and
# ignores them. Syntax only: the analysis runs before any code is made. The build's other
# warnings are clang's too, errors as well when WERROR is 1 (KELVARA_WERROR).
#
#   thread_safety_test.sh CLANGXX SOURCE_DIR [WERROR]
set -euo pipefail
clangxx=$1
root=$2
warnings=(-Wall -Wextra -Wpedantic -Wthread-safety -Werror=thread-safety)
[[ ${3:-0} == 1 ]] && warnings+=(-Werror)
[[ -x $clangxx ]] || { echo "no clang++: cannot check the lock annotations" >&2; exit 77; }

# As the build includes them: the engine from its root ("walk/ForwardWalk.h"), the verifier's
# own headers from its folder.
includes=(-I "$root/engine" -I "$root/cli")
failed=0
while IFS= read -r source; do
  "$clangxx" -std=c++20 -fsyntax-only "${warnings[@]}" -DKELVARA_VERSION='"check"' \
    "${includes[@]}" "$source" || failed=1
done < <(find "$root/engine" "$root/cli" -name '*.cpp' | sort)
exit "$failed"
