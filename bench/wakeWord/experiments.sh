#!/bin/bash
# The robot's and the assistant's spotters in variants of the bundled
# models, each on the tuning set and then on the held-out set, five
# directions and two minutes of unrelated speech a room
# (bench/wakeWord/wakeWordGrid.cpp):
#   bundled     the models as they are
#   following   no cepstral means: the acoustic model's own, followed
#   recomputed  the means wake_word_grid --means gives on the tuning set
#   plain       the robot's phrase only as the dictionary says it, not
#               also as the tuning set's accents do (non-rhotic, without
#               the h, the Caribbean vowels)
#   unchecked   the robot's hits taken without their phrase check
#   check       both models' phrase checks trained again on the tuning set
#               (wake_word_grid --hits, then wake_word_check_lab), each
#               with the score it is held to; the bundled lines are
#               these
#   bench/wakeWord/experiments.sh [build directory, default build-release] [variant...]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
shift || true
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(bundled following recomputed plain unchecked check)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDREL_BUILD_TESTS=ON -DDREL_BUILD_BENCH=ON
fi
cmake --build "$build" -j3 --target wake_word_grid wake_word_check_lab
grid=$build/bench/wakeWord/wake_word_grid
lab=$build/bench/wakeWord/wake_word_check_lab
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for variant in "${variants[@]}"; do
  assets=$work/$variant
  mkdir -p "$assets"
  cp -r resources/assets/wakeWord "$assets/"
  net=$assets/wakeWord/heyZorvel/en_US/heyZorvel.net
  search=$assets/wakeWord/heyZorvel/en_US/heyZorvel.search
  model=$assets/wakeWord/alexa/en_US/alexa.model
  case $variant in
    bundled) ;;
    following)
      sed -i '/^cepstralMean/d' "$net" "$model" ;;
    recomputed)
      means=$("$grid" --means --set tuning --unrelated-seconds 120)
      sed -i "s/^cepstralMean .*/$(grep '^heyZorvel.net' <<<"$means" | cut -d' ' -f2-)/" "$net"
      sed -i "s/^cepstralMean .*/$(grep '^alexa.model' <<<"$means" | cut -d' ' -f2-)/" "$model" ;;
    plain)
      sed -i '/^word [a-z]*([0-9])/d' "$net"
      sed -i '/^alsoSaid/d' "$search" ;;
    unchecked)
      sed -i '/^phraseCheck/d' "$search" ;;
    check)
      sed -i '/^phraseCheck/d; /^longestPhrase_ms/d' "$search" "$model"
      "$grid" --hits "$work/tuning.hits" --set tuning --few-directions --unrelated-seconds 1200 --threads 5 \
        --made-talkers 12 --variant-talkers 4 --word-rounds 20 --assets "$assets"
      # The assistant's short name takes the average of more classifiers:
      # the score it is held to hangs on its few hardest stretches of talk.
      "$lab" "$work/tuning.hits" --model robot --without-variants --hidden 32 --members 2 --seed 3 \
        --warps 0.8,0.88,0.94,1.06,1.12,1.2 >"$work/check.txt"
      "$lab" "$work/tuning.hits" --model assistant --without-variants --hidden 32 --members 4 --seed 3 \
        --warps 0.8,0.88,0.94,1.06,1.12,1.2 --version 2 >>"$work/check.txt"
      grep '^heyZorvel.search: phraseCheck' "$work/check.txt" | sed 's/^heyZorvel.search: //' >>"$search"
      grep '^alexa.model: phraseCheck' "$work/check.txt" | sed 's/^alexa.model: //' >>"$model"
      grep -v ': phraseCheck' "$work/check.txt" ;;
    *)
      echo "unknown variant $variant" >&2
      exit 2 ;;
  esac
  for set in tuning heldout; do
    echo "== $variant, $set set"
    "$grid" --set "$set" --few-directions --unrelated-seconds 120 --threads 3 --assets "$assets" || true
  done
done
