#!/usr/bin/env bash
# Keeps the engine's rooms and the one way of their arrows: every engine source lies in a
# room, and includes engine headers only of its own room or of rooms to its right in
#
#   run -> manifest -> walk -> checks -> report -> system
#
# An include is checked by the room it names from the engine root ("walk/ForwardWalk.h"); an
# engine header named without its room is a fault too, since the one include directory is the
# engine root.
#
#   engine_rooms_test.sh SOURCE_DIR
set -uo pipefail
root=${1:?usage: engine_rooms_test.sh SOURCE_DIR}
engine=$root/engine
[[ -d $engine ]] || { echo "no engine folder in $root" >&2; exit 1; }

rooms=(run manifest walk checks report system)

rank_of() {
  local i
  for i in "${!rooms[@]}"; do
    [[ ${rooms[$i]} == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

faults=0
fault() {
  echo "$*" >&2
  faults=$((faults + 1))
}

while IFS= read -r -d '' path; do
  file=${path#"$engine"/}
  room=${file%%/*}
  if [[ $file != */* ]]; then
    fault "$file: engine file outside a room (rooms: ${rooms[*]})"
    continue
  fi
  if [[ $(rank_of "$room") -lt 0 || $file == */*/* ]]; then
    fault "$file: engine file outside a room (rooms: ${rooms[*]})"
    continue
  fi
  rank=$(rank_of "$room")
  line=0
  while IFS= read -r text; do
    line=$((line + 1))
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    include=${BASH_REMATCH[1]}
    if [[ $include != */* ]]; then
      if [[ -n $(find "$engine" -name "$include" -print -quit) ]]; then
        fault "$file:$line: includes \"$include\" without its room: name it from the engine root"
      fi
      continue
    fi
    target=${include%%/*}
    target_rank=$(rank_of "$target")
    ((target_rank >= 0)) || continue
    if ((target_rank < rank)); then
      fault "$file:$line: includes \"$include\": $room may include only its own room and" \
        "those to its right (${rooms[*]}), never $target"
    fi
  done <"$path"
done < <(find "$engine" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.cc' \) -print0 | sort -z)

if ((faults > 0)); then
  echo "$faults fault(s) in the engine's rooms" >&2
  exit 1
fi
echo "engine rooms: every file in a room, every arrow one way"
